#include "stacking/color/foraxx_blend.hpp"

#include <cmath>
#include <limits>
#include <string>

#include "platform/thread_pool.hpp"
#include "stacking/color/composed_image.hpp"
#include "stacking/color/composition_messages.hpp"
#include "stretch/stretch_plan.hpp"

namespace vantu::stacking {
namespace {

std::unexpected<StackError> refusal(std::string_view message) {
    return std::unexpected(StackError::color_composition(std::string(message)));
}

}  // namespace

std::expected<void, StackError> validate_foraxx_options(float target_median, float shadows_clip) {
    if (!(std::isfinite(target_median) && target_median >= 0.0f && target_median < 1.0f))
        return refusal(composition_messages::foraxx_target_median);
    if (!(std::isfinite(shadows_clip) && shadows_clip <= 0.0f)) return refusal(composition_messages::foraxx_shadows_clip);
    return {};
}

bool check_unit_range(const ChannelNormalization& channel, const CropPlan& plan) {
    constexpr std::uint64_t chunk_pixels = 65536;
    const std::uint64_t pixels = plan.pixel_count();
    const std::uint64_t chunks = pixels / chunk_pixels + (pixels % chunk_pixels != 0 ? 1 : 0);
    const bool outside = platform::parallel_search(chunks, [&](std::size_t chunk) {
        bool found = false;
        const std::uint64_t begin = chunk * chunk_pixels, end = std::min(pixels, begin + chunk_pixels);
        plan.for_each_run(begin, end, [&](std::uint64_t first, std::uint64_t count, std::uint64_t) {
            const float* samples = channel.samples.data() + first;
            for (std::uint64_t i = 0; i < count; ++i)
                found |= std::isfinite(samples[i]) && (samples[i] < 0.0f || samples[i] > 1.0f);
        });
        return found;
    });
    return !outside;
}

std::expected<stretch::StretchCurve, StackError> stretch_foraxx_channel(const ChannelNormalization& channel,
                                                                        const CropPlan& plan, float target_median,
                                                                        float shadows_clip,
                                                                        std::uint64_t max_samples) {
    if (!channel.normalized && !check_unit_range(channel, plan)) return refusal(composition_messages::foraxx_unit_range);
    const std::vector<float> values = sample_channel_values(channel, plan, max_samples);
    if (values.empty()) return refusal(composition_messages::no_samples_to_stretch);
    // Every sample is analysed: the striding is already done.
    const stretch::StretchOptions options{
        stretch::AutoMtfModel{static_cast<double>(target_median), static_cast<double>(shadows_clip)}, values.size(),
        stretch::ColorStrategy::linked};
    auto plan_of_curves = stretch::plan_stretch(values, 1, options);
    if (!plan_of_curves) return refusal(plan_of_curves.error().message);
    return plan_of_curves->curves.front();
}

base::Buffer<float> compose_foraxx(const CropPlan& plan, const ForaxxChannel& ha, const ForaxxChannel& oiii,
                                   const ForaxxChannel* sii) {
    constexpr float nan_sample = std::numeric_limits<float>::quiet_NaN();
    base::Buffer<float> rgb = composition_output(plan);
    fill_region_pixels(plan, rgb.span(), [&](std::size_t first, std::size_t count, float* out) {
        const float* h_samples = ha.channel.samples.data() + first;
        const float* o_samples = oiii.channel.samples.data() + first;
        const float* s_samples = sii != nullptr ? sii->channel.samples.data() + first : nullptr;
        for (std::size_t i = 0; i < count; ++i, out += 3) {
            const bool finite = std::isfinite(h_samples[i]) && std::isfinite(o_samples[i]) &&
                                (s_samples == nullptr || std::isfinite(s_samples[i]));
            if (!finite) {
                out[0] = out[1] = out[2] = nan_sample;
                continue;
            }
            const float h = stretch::evaluate_stretch_curve(ha.curve, ha.channel.value(h_samples[i]));
            const float o = stretch::evaluate_stretch_curve(oiii.curve, oiii.channel.value(o_samples[i]));
            const float p = unit_clamp(h * o);
            const float k = ::powf(p, 1.0f - p);
            float red = h;
            if (s_samples != nullptr) {
                const float m = ::powf(o, 1.0f - o);
                const float s = stretch::evaluate_stretch_curve(sii->curve, sii->channel.value(s_samples[i]));
                red = std::fma(m, s, h * (1.0f - m));
            }
            out[0] = red;
            out[1] = std::fma(k, h, (1.0f - k) * o);
            out[2] = o;
        }
    });
    return rgb;
}

}  // namespace vantu::stacking
