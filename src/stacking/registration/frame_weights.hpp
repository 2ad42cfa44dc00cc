#pragma once

// Integration weights of a registered frame under inverse-noise-variance weighting.

#include <span>
#include <vector>

#include "stacking/normalization/normalization_map.hpp"
#include "stacking/options/stack_options.hpp"

namespace vantu::stacking {

// |mean gain of channel c| × noise[c]: the noise once the frame is multiplied by its gains.
std::vector<float> scale_noise_by_mean_gain(std::span<const float> noise, const NormalizationMap& map);

// (reference noise / frame noise)², maximum_weight when that is not finite, clamped to the
// weighting's bounds; one weight for each channel both lists have.
std::vector<float> clamp_frame_weights(std::span<const float> frame_noise, std::span<const float> reference_noise,
                                       const FrameWeighting& weighting);

}  // namespace vantu::stacking
