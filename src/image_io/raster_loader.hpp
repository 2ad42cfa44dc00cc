#pragma once

// PNG, JPEG and TIFF files as upright float RGB images. The decoder is chosen by the file's
// signature, then by its name's extension; other files fail with the codec's text.

#include <expected>
#include <filesystem>
#include <string>

#include "image_io/rgb_float_image.hpp"

namespace vantu::image_io {

std::expected<RgbFloatImage, std::string> load_raster_file(const std::filesystem::path& path);

}  // namespace vantu::image_io
