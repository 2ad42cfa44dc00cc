#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace vantu::stars {

// Replaces every interior sample of `destination` (a copy of `source` on entry) whose absolute
// difference from the median of its 3 x 3 source neighbourhood exceeds `threshold` by that
// median. Medians come from the unfiltered source; edge rows and columns never change.
void median3x3_hot_pixel_filter(std::span<const std::uint16_t> source, std::span<std::uint16_t> destination,
                                std::size_t width, std::size_t height, double threshold);

}  // namespace vantu::stars
