#pragma once

// The online delta-sigma test's band about a sample's running mean and its saturating counts,
// shared by the update that admits a frame and the rejudging of the early frames, so that both
// judge alike. Branch-free in 32-bit arithmetic, so that the update's loops stay in vector
// registers.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "stacking/options/stack_options.hpp"

namespace vantu::stacking {

// How many values a sample holds before the test judges the next: until then every value goes in.
inline std::uint32_t first_tested_count(const DeltaSigmaOptions& test) {
    return std::max<std::uint32_t>(2, test.warmup_samples);
}

// The least and the greatest deviation from the mean that the test lets in.
struct OnlineBand {
    float low = 0.0f;
    float high = 0.0f;
};

// The band of a sample holding `count` values (at least 2) with second moment `moment`: its
// spread is the moment over count - 1, over the frame's weight (1 without noise weighting), and
// its sigma never below the minimum (a NaN spread gives the minimum). The options come by value:
// read through a reference, they keep the update's loop out of vector registers.
inline OnlineBand online_band(float moment, std::uint32_t count, float weight, DeltaSigmaOptions test) {
    const float s = std::sqrt(moment / (float(count) - 1.0f) / weight);
    const float sigma = std::max(test.minimum_sigma, s);
    return {-test.low_sigma * sigma, test.high_sigma * sigma};
}

// Whether a value `deviation` off the mean lies beyond the band.
inline bool beyond(const OnlineBand& band, float deviation) {
    return (deviation < band.low) | (deviation > band.high);
}

// One more, held at the largest count.
inline std::uint32_t saturating_increment(std::uint32_t count) {
    return count + std::uint32_t(count != std::numeric_limits<std::uint32_t>::max());
}

}  // namespace vantu::stacking
