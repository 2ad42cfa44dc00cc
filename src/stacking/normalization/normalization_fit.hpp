#pragma once

// Fitting a frame's normalization map against the reference, both on the reference grid:
// "none" is the identity, "global" one robust gain and offset per channel (medians and
// scaled MADs), "local" the same fit per tile, "local-background" one gain per channel and a
// background offset per tile, filled and smoothed over the grid.

#include <cstdint>
#include <expected>
#include <optional>
#include <utility>
#include <vector>

#include "stacking/normalization/normalization_map.hpp"
#include "stacking/normalization/normalization_sampling.hpp"
#include "stacking/options/stack_options.hpp"
#include "stacking/stack_error.hpp"
#include "stacking/stack_image.hpp"

namespace vantu::stacking {

struct GainOffset {
    float gain;
    float offset;
};

// Every failure is StackError::normalization. `star_gains` is used by "local-background"
// only, and only when it holds one gain per channel.
std::expected<NormalizationMap, StackError> fit_normalization_map(const StackImage& reference,
                                                                  const ResampledFrame& frame,
                                                                  const NormalizationMode& mode,
                                                                  const std::optional<std::vector<float>>& star_gains);

// Gain and offset mapping the frame's robust statistics over the region onto the reference's:
// the gain is the ratio of the reference's dispersion to that of the frame's own samples that
// land in the region, the offset then matches the resampled frame's median to the reference's.
std::expected<GainOffset, StackError> fit_region_gain_offset(const StackImage& reference,
                                                             const ResampledFrame& frame, std::uint64_t channel,
                                                             const SampledRegion& region);

struct BackgroundMedians {
    float reference;
    float frame;
};

// Medians of the region's usable pairs on the background grid; none below 64 pairs.
std::optional<BackgroundMedians> tile_background_medians(const StackImage& reference, const StackImage& frame,
                                                         std::uint64_t channel, const SampledRegion& region);

// The offset of each channel for its given gain, from the whole frame's background medians.
std::expected<std::vector<GainOffset>, StackError> offsets_for_channel_gains(const StackImage& reference,
                                                                             const StackImage& frame,
                                                                             std::span<const float> gains);

inline constexpr std::uint64_t smallest_normalization_tile = 16;
inline constexpr std::uint64_t fewest_background_pairs = 64;

}  // namespace vantu::stacking
