#pragma once

// Pixel-to-pixel noise of every channel, from the upper-middle medians of second-difference
// residuals along rows and down columns, on at most 512 sampled rows.

#include <optional>
#include <vector>

#include "stacking/stack_image.hpp"

namespace vantu::stacking {

// One sigma per channel (finite, possibly 0), or none when the image is smaller than 3 × 3
// or some channel leaves fewer than 1024 residuals in either direction. Callers judge a zero.
std::optional<std::vector<float>> estimate_image_noise(const StackImage& image);

}  // namespace vantu::stacking
