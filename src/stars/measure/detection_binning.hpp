#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vantu::stars {

// The frame of floor(width / b) x floor(height / b) block means, each rounded half up; the
// remainder columns and rows are dropped. b >= 1.
std::vector<std::uint16_t> bin_frame_for_detection(std::span<const std::uint16_t> source, std::size_t width,
                                                   std::size_t height, std::uint64_t b);

}  // namespace vantu::stars
