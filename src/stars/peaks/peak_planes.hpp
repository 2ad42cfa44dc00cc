#pragma once

// The two planes the peak-star detector works on: the light plane L (the three channels of
// each pixel summed, non-finite sums read as 0) and the smoothed plane S (L under a 3 x 3
// binomial kernel, edges clamped).

#include <array>
#include <cstddef>
#include <span>

#include "base/buffer.hpp"

namespace vantu::stars {

struct PeakPlanes {
    base::Buffer<float> light;
    base::Buffer<float> smoothed;
};

// `light` holds width * height pixels; width and height are at least 1. Throws
// std::bad_alloc when the planes cannot be had.
PeakPlanes peak_planes(std::span<const std::array<float, 3>> light, std::size_t width, std::size_t height);

}  // namespace vantu::stars
