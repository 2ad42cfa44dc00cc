#pragma once

// Photo containers that carry EXIF, recognised from their first bytes, and the place of
// the EXIF block inside JPEG, PNG, WebP and TIFF files.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "core/photo_metadata/exif_byte_source.hpp"
#include "core/photo_metadata/exif_locate_error.hpp"
#include "core/photo_metadata/tiff_ifd_reader.hpp"

namespace vantu::core::photo_metadata {

// A BigTIFF file is recognised only to say that its EXIF is not read.
enum class PhotoContainer { tiff, big_tiff, jpeg, png, heif, webp };

// How many leading bytes recognition looks at.
inline constexpr std::size_t container_probe_length = 4096;

// Tested in the order TIFF, BigTIFF, JPEG, PNG, HEIF (an "ftyp" box listing "mif1" or
// "msf1" among its compatible brands), WebP.
std::optional<PhotoContainer> recognise_container(std::span<const std::uint8_t> head);

// Where the TIFF-structured EXIF block is: a window of the file for JPEG (APP1 "Exif"),
// PNG (eXIf chunk), WebP (EXIF chunk, less a leading "Exif\0\0") and TIFF (the whole file);
// the bytes of the Exif item, which may be split into extents, for HEIF. A BigTIFF file
// fails with a description saying that it is not read.
using ExifBlockPlace = std::variant<ByteWindow, std::vector<std::uint8_t>>;

std::expected<ExifBlockPlace, ExifLocateError> locate_exif_block(ByteSource& source,
                                                                 PhotoContainer container);

}  // namespace vantu::core::photo_metadata
