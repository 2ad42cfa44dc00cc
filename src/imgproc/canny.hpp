#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vantu::imgproc {

// Canny edges of a uint8 image: 3 x 3 Sobel with replicated borders, L1 magnitude,
// suppression along four directions, hysteresis between low and high. 255 on edges, else 0.
std::vector<std::uint8_t> canny_edges(std::span<const std::uint8_t> samples, std::size_t width,
                                      std::size_t height, std::int32_t low, std::int32_t high);

}  // namespace vantu::imgproc
