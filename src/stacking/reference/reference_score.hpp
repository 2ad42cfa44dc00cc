#pragma once

// How good a light frame would be as the stack reference, measured on its 2 x 2-binned
// plane: its stars (how many, how large, how strong against the noise) and its sky (level and
// tile-to-tile variation).

#include <cstdint>
#include <optional>

#include "stacking/stack_image.hpp"

namespace vantu::stacking {

struct ReferenceScore {
    std::uint64_t stars = 0;            // detected on the binned plane, at most 2000
    float median_star_area = 0.0f;      // binned pixels
    float background = 0.0f;            // median of the finite binned values
    float background_variation = 0.0f;  // 1.4826 × MAD of the 64 × 64 tile medians
    float score = 0.0f;                 // median over up to 200 stars of √(flux · peak) / noise
};

// None for a frame too small, flat or starless to score. Every median here is the upper
// middle one.
std::optional<ReferenceScore> score_reference_image(const StackImage& image);

}  // namespace vantu::stacking
