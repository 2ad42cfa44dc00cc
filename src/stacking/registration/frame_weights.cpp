/*
 * Turns noise estimates into integration weights, channel by channel. One function carries a
 * frame's noise through its mean normalization gain, the other squares the ratio of reference
 * noise to frame noise and clamps it.
 */
#include "stacking/registration/frame_weights.hpp"

#include <algorithm>
#include <cmath>

namespace vantu::stacking {

std::vector<float> scale_noise_by_mean_gain(std::span<const float> noise, const NormalizationMap& map) {
    const std::uint64_t tiles = map.tiles_x * map.tiles_y;
    std::vector<float> scaled;
    for (std::uint64_t c = 0; c < noise.size(); ++c) {
        float sum = 0.0f;
        // Gains lie tile by tile with the channels interleaved: with 3 channels, channel 1 of tile
        // 2 is at index 7.
        for (std::uint64_t t = 0; t < tiles; ++t) sum += map.gains[t * map.channels + c];
        const float mean = sum / float(tiles);
        scaled.push_back(std::fabs(mean) * noise[c]);
    }
    return scaled;
}

std::vector<float> clamp_frame_weights(std::span<const float> frame_noise, std::span<const float> reference_noise,
                                       const FrameWeighting& weighting) {
    const std::size_t channels = std::min(frame_noise.size(), reference_noise.size());
    std::vector<float> weights;
    for (std::size_t c = 0; c < channels; ++c) {
        const double ratio = double(reference_noise[c]) / double(frame_noise[c]);
        // Reference noise 1 against frame noise 2 gives 0.5, so a weight of 0.25 before clamping;
        // a frame noise of zero leaves no finite ratio.
        const double weight = std::isfinite(ratio) ? ratio * ratio : double(weighting.maximum_weight);
        weights.push_back(
            float(std::min(std::max(weight, double(weighting.minimum_weight)), double(weighting.maximum_weight))));
    }
    return weights;
}

}  // namespace vantu::stacking
