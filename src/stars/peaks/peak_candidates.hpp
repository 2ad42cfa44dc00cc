#pragma once

// Where the peak-star detector looks: local maxima of the smoothed plane above a global
// threshold that stand out from their local background, brightest first.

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
    float value;       // of the smoothed plane
    float background;  // its local background
};

// Pixels at least 2 from every edge, at or above the threshold, above their four neighbours
// that come earlier in row-major order and not below the four that come later (so a plateau
// yields its first pixel), whose excess over their local background is at least the noise
// and 5 % of that background. Sorted by value, largest first, ties in row-major order.
std::vector<PeakCandidate> peak_candidates(const PlaneView& smoothed, const CircleTable& circles,
                                           const PeakNoise& noise);

}  // namespace vantu::stars
