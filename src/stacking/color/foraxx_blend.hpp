#pragma once

// The Foraxx palettes: each channel stretched by its own automatic MTF curve, then blended so
// that bright H-alpha and OIII together turn green and OIII pulls SII red towards H-alpha.

#include <cstdint>
#include <expected>
#include <vector>

#include "base/buffer.hpp"
#include "stacking/color/channel_normalization.hpp"
#include "stacking/color/composition_crop.hpp"
#include "stacking/stack_error.hpp"
#include "stretch/stretch_curve.hpp"

namespace vantu::stacking {

// 0 <= target median < 1 and a shadows clip of zero or below, both finite; the median first.
std::expected<void, StackError> validate_foraxx_options(float target_median, float shadows_clip);

// Every finite sample of the channel inside the region lies in [0, 1].
bool check_unit_range(const ChannelNormalization& channel, const CropPlan& plan);

// The auto-mtf curve planned from strided samples of the region: a normalized channel's
// level samples (fit_percentile_normalization's), normalized; otherwise, after
// check_unit_range, at most a million read afresh.
std::expected<stretch::StretchCurve, StackError> stretch_foraxx_channel(const ChannelNormalization& channel,
                                                                        const CropPlan& plan,
                                                                        LevelSamples level_samples,
                                                                        float target_median, float shadows_clip);

struct ForaxxChannel {
    const ChannelNormalization& channel;
    stretch::StretchCurve curve;
};

// Each prepared channel with its curve, in channel order: display-referred inputs keep the
// identity curve and skip the checks; otherwise the options are validated and the channels'
// auto-mtf curves planned side by side from their level samples (consumed), the first failure
// in channel order reported.
std::expected<std::vector<ForaxxChannel>, StackError> stretch_foraxx_channels(PreparedChannels& prepared,
                                                                              bool display_referred,
                                                                              float target_median,
                                                                              float shadows_clip);

// The blended region, three samples a pixel; without SII (Foraxx-HOO) red is the stretched
// H-alpha. A pixel with a non-finite used input is NaN in all three.
base::Buffer<float> compose_foraxx(const CropPlan& plan, const ForaxxChannel& ha, const ForaxxChannel& oiii,
                                   const ForaxxChannel* sii);

}  // namespace vantu::stacking
