#pragma once

// Lenient reader of a TIFF-structured EXIF block: the primary image directory (IFD0) and
// its Exif and GPS sub-directories. The block is reached through a ByteSource window, so a
// TIFF file is seeked to its directories rather than read whole. Every offset is checked
// against the window; a damaged directory records an error and parsing goes on.

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "core/photo_metadata/exif_block.hpp"
#include "core/photo_metadata/exif_byte_source.hpp"

namespace vantu::core::photo_metadata {

struct ByteWindow {
    std::uint64_t offset;
    std::uint64_t length;
};

// Decodes the `wanted` fields found in the three directories. Fails (with a one-line
// description) only when the block has no valid TIFF header or the source cannot be read.
std::expected<ExifBlock, std::string> read_tiff_ifds(ByteSource& source, ByteWindow block,
                                                     std::span<const ExifTag> wanted);

}  // namespace vantu::core::photo_metadata
