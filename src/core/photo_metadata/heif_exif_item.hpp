#pragma once

// The Exif item of a HEIF file, found through the ISO base media boxes: the top-level
// "meta" box, its item information ("iinf"/"infe") and item locations ("iloc", data in
// the file or in "idat"). Every box size and extent is checked against its container.

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "core/photo_metadata/exif_byte_source.hpp"
#include "core/photo_metadata/exif_locate_error.hpp"

namespace vantu::core::photo_metadata {

// The TIFF-structured block of the first Exif item (its leading header offset applied).
std::expected<std::vector<std::uint8_t>, ExifLocateError> read_heif_exif_block(ByteSource& source);

}  // namespace vantu::core::photo_metadata

namespace vantu::core::photo_metadata {

// True when `head` starts with an "ftyp" box whose compatible brands include "mif1" or "msf1".
bool is_heif_file_type(std::span<const std::uint8_t> head);

}  // namespace vantu::core::photo_metadata
