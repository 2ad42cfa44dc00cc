#pragma once

// The image codecs behind raster loading, each reading a file of `file_bytes` bytes from its
// start. Failures carry the codec's own text.

#include <cstdint>
#include <cstdio>
#include <expected>
#include <string>

#include "image_io/raster_image.hpp"

namespace vantu::image_io {

// Palettes and bit depths below 8 are expanded to 8-bit samples; 16-bit samples stay.
std::expected<RasterImage, std::string> decode_png(std::FILE* file, std::uint64_t file_bytes);

// Grey or RGB 8-bit samples. The EXIF orientation comes from the APP1 segment.
std::expected<RasterImage, std::string> decode_jpeg(std::FILE* file, std::uint64_t file_bytes);

// Grey and RGB images of 8-bit, 16-bit or float samples keep them; any other layout libtiff
// reads arrives as 8-bit RGBA. The first image of the file only.
std::expected<RasterImage, std::string> decode_tiff(std::FILE* file, std::uint64_t file_bytes);

}  // namespace vantu::image_io
