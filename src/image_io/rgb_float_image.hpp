#pragma once

// The three-channel float image the parallax video takes as input, and where it comes from.

#include <cstdint>
#include <filesystem>
#include <variant>

#include "base/buffer.hpp"

namespace vantu::image_io {

// width × height × 3 floats: rows top to bottom, pixels left to right, red, green and blue
// of one pixel adjacent.
struct RgbFloatImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    base::Buffer<float> samples;
};

// A file to load, or an image the Python binding has already made from an array.
using ImageSource = std::variant<std::filesystem::path, RgbFloatImage>;

}  // namespace vantu::image_io
