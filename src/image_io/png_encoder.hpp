#pragma once

// Writing 8-bit RGB images as PNG files, byte for byte as libpng writes them at its default
// compression and filters.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace vantu::image_io {

// Creates or truncates `path` and writes the image into it: `pixels` holds width x height x 3
// bytes, R, G, B per pixel, rows top to bottom. The error is the codec's or the system's text;
// a file that failed may be left partly written for the caller to remove.
std::expected<void, std::string> write_rgb8_png(const std::filesystem::path& path, std::uint32_t width,
                                                std::uint32_t height, std::span<const std::uint8_t> pixels);

}  // namespace vantu::image_io
