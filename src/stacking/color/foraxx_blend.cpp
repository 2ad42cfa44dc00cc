/*
 * Plans one stretch curve per channel and then blends the stretched channels into an RGB buffer.
 * Control runs from stretch_foraxx_channels, which validates the options and plans the curves in
 * parallel, to compose_foraxx, which packs channels and curves into one pass for the pixel kernel.
 * The curves come from level samples when the channels are normalized and from a fresh,
 * range-checked sample otherwise. The stretched channels refer into PreparedChannels, so it must
 * outlive them, and its level samples are spent by the planning.
 */
#include "stacking/color/foraxx_blend.hpp"

#include <cmath>
#include <optional>
#include <string>

#include "platform/threads/thread_pool.hpp"
#include "stacking/color/composed_image.hpp"
#include "stacking/color/composition_messages.hpp"
#include "stacking/color/composition_pixel_kernels.hpp"
#include "stretch/stretch_analysis.hpp"

namespace vantu::stacking {
namespace {

// The sample budget of a channel without levels.
constexpr std::uint64_t default_foraxx_samples = 1000000;

std::unexpected<StackError> refusal(std::string_view message) {
    return std::unexpected(StackError::color_composition(std::string(message)));
}

}  // namespace

std::expected<void, StackError> validate_foraxx_options(float target_median, float shadows_clip) {
    // Written as a negated conjunction with isfinite, so NaN and infinity are refused too. A
    // median of 0 and a clip of 0 pass, a median of 1 does not.
    if (!(std::isfinite(target_median) && target_median >= 0.0f && target_median < 1.0f))
        return refusal(composition_messages::foraxx_target_median);
    if (!(std::isfinite(shadows_clip) && shadows_clip <= 0.0f)) return refusal(composition_messages::foraxx_shadows_clip);
    return {};
}

// Region pixels are split into chunks searched in parallel: 100000 pixels make two, of 65536 and
// 34464. for_each_run turns each chunk of region positions into runs of grid positions, since the
// samples cover the whole grid and not just the crop.
bool check_unit_range(const ChannelNormalization& channel, const CropPlan& plan) {
    constexpr std::uint64_t chunk_pixels = 65536;
    const std::uint64_t pixels = plan.pixel_count();
    const std::uint64_t chunks = pixels / chunk_pixels + (pixels % chunk_pixels != 0 ? 1 : 0);
    const bool outside = platform::parallel_search(chunks, [&](std::size_t chunk) {
        bool found = false;
        const std::uint64_t begin = chunk * chunk_pixels, end = std::min(pixels, begin + chunk_pixels);
        plan.for_each_run(begin, end, [&](std::uint64_t first, std::uint64_t count, std::uint64_t) {
            const float* samples = channel.samples.data() + first;
            // NaN and infinite samples are passed over, so only a finite value such as 1.2 or -0.1
            // refuses the channel.
            for (std::uint64_t i = 0; i < count; ++i)
                found |= std::isfinite(samples[i]) && (samples[i] < 0.0f || samples[i] > 1.0f);
        });
        return found;
    });
    return !outside;
}

std::expected<stretch::StretchCurve, StackError> stretch_foraxx_channel(const ChannelNormalization& channel,
                                                                        const CropPlan& plan,
                                                                        LevelSamples level_samples,
                                                                        float target_median, float shadows_clip) {
    std::vector<float> values;
    std::optional<float> median;  // when it is known before the samples are ranked
    if (channel.normalized) {
        // The levels' budget reads the same pixels a fresh sample would.
        values = std::move(level_samples.values);
        normalize_values(channel, values);
        // Levels with a finite positive scale map finite samples to finite values in their
        // order (a -0 below a black of +0 stays -0 where the negatives become +0, but all of
        // them lie below the black level), so the normalized median is the levels' one normalized.
        if (std::isfinite(channel.scale) && channel.scale > 0.0f) median = channel.value(level_samples.median);
    } else {
        // An unnormalized channel is stretched from its raw values, so they must already lie in
        // [0, 1]; the level samples passed in are not used here.
        if (!check_unit_range(channel, plan)) return refusal(composition_messages::foraxx_unit_range);
        values = sample_channel_values(channel, plan, default_foraxx_samples);
    }
    if (values.empty()) return refusal(composition_messages::no_samples_to_stretch);
    // Every sample is analysed: the striding is already done.
    const stretch::AutoMtfModel model{static_cast<double>(target_median), static_cast<double>(shadows_clip)};
    auto curve = median ? stretch::auto_mtf_curve_of_median(model, *median, std::move(values))
                        : stretch::auto_mtf_curve_of_samples(model, std::move(values));
    if (!curve) return refusal(curve.error().message);
    return *curve;
}

std::expected<std::vector<ForaxxChannel>, StackError> stretch_foraxx_channels(PreparedChannels& prepared,
                                                                              bool display_referred,
                                                                              float target_median,
                                                                              float shadows_clip) {
    const std::vector<ChannelNormalization>& channels = prepared.channels;
    std::vector<ForaxxChannel> stretched;
    if (display_referred) {
        for (const ChannelNormalization& channel : channels) stretched.push_back({channel, stretch::IdentityCurve{}});
        return stretched;
    }
    if (auto valid = validate_foraxx_options(target_median, shadows_clip); !valid)
        return std::unexpected(std::move(valid).error());
    using Curve = std::optional<std::expected<stretch::StretchCurve, StackError>>;
    // Each task moves out only its own channel's level samples, so the tasks share nothing they
    // change. The optional is the slot a task fills and the expected inside it is the outcome,
    // which is why the loop below dereferences twice.
    std::vector<Curve> curves = platform::parallel_map<Curve>(channels.size(), 1, [&](std::size_t i) {
        return Curve(stretch_foraxx_channel(channels[i], prepared.plan, std::move(prepared.level_samples[i]),
                                            target_median, shadows_clip));
    });
    // The curves are finished before this loop reads them in channel order: if the second and
    // third channels both fail, the second's error is returned whichever finished first.
    for (std::size_t i = 0; i < channels.size(); ++i) {
        if (!*curves[i]) return std::unexpected(std::move(*curves[i]).error());
        stretched.push_back({channels[i], **curves[i]});
    }
    return stretched;
}

base::Buffer<float> compose_foraxx(const CropPlan& plan, const ForaxxChannel& ha, const ForaxxChannel& oiii,
                                   const ForaxxChannel* sii) {
    base::Buffer<float> rgb = composition_output(plan);
    // Without SII, H-alpha fills the third slot only to make the pass complete, and with_sii tells
    // the kernel not to read it. The single normalized flag is taken from H-alpha and speaks for
    // the other channels, so they must be prepared with the same options.
    const ForaxxChannel& s = sii != nullptr ? *sii : ha;
    const ForaxxPass pass{pixel_channel(ha.channel),
                          pixel_channel(oiii.channel),
                          pixel_channel(s.channel),
                          stretch::kernels::prepare_curve(ha.curve),
                          stretch::kernels::prepare_curve(oiii.curve),
                          stretch::kernels::prepare_curve(s.curve),
                          sii != nullptr,
                          ha.channel.normalized};
    const auto kernel = composition_pixel_build().foraxx;
    fill_region_pixels(plan, rgb.span(), [&](std::size_t first, std::size_t count, float* out) {
        kernel(pass, first, count, out);
    });
    return rgb;
}

}  // namespace vantu::stacking
