#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vantu::draw {

// One finished 8-bit frame: R, G, B per pixel, rows top to bottom with no padding.
struct RgbFrame {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 3 bytes

  [[nodiscard]] std::size_t row_bytes() const { return std::size_t{width} * 3; }
};

}  // namespace vantu::draw
