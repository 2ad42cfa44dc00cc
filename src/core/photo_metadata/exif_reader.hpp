#pragma once

// The EXIF reader: recognises the container from the first 4096 bytes, locates its EXIF
// block and parses it leniently. An ExifBlock with errors is a partial success.

#include <expected>
#include <span>

#include "core/photo_metadata/exif_block.hpp"
#include "core/photo_metadata/exif_byte_source.hpp"
#include "core/photo_metadata/exif_locate_error.hpp"

namespace vantu::core::photo_metadata {

std::expected<ExifBlock, ExifLocateError> read_exif(ByteSource& source,
                                                    std::span<const ExifTag> wanted);

}  // namespace vantu::core::photo_metadata
