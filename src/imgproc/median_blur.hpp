#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vantu::imgproc {

// The median of every 3 x 3 neighbourhood, edges extended by repeating the edge samples.
std::vector<std::uint8_t> median_blur3(std::span<const std::uint8_t> samples, std::size_t width,
                                       std::size_t height);

}  // namespace vantu::imgproc
