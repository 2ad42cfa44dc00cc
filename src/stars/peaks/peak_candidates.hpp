#pragma once

// Where the peak-star detector looks: local maxima of the smoothed plane above a global
// threshold, brightest first.

#include <cstddef>
#include <vector>

#include "stars/peaks/circle_median.hpp"

namespace vantu::stars {

struct PeakNoise {
    float noise;      // 5 robust sigmas of the smoothed plane, at least 0.02
    float threshold;  // its median plus the noise
};

// From a strided subsample of at most about 200000 values.
PeakNoise peak_noise(std::span<const float> smoothed);

struct PeakCandidate {
    std::size_t x;
    std::size_t y;
    float value;  // of the smoothed plane
};

// Pixels at least 2 from every edge, at or above `threshold`, above their four neighbours
// that come earlier in row-major order and not below the four that come later (so a plateau
// yields its first pixel). Sorted by value, largest first, ties in row-major order.
std::vector<PeakCandidate> peak_candidates(const PlaneView& smoothed, float threshold);

}  // namespace vantu::stars
