#include "stacking/color/rgb_composition.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "stacking/color/channel_normalization.hpp"
#include "stacking/color/composition_messages.hpp"

namespace vantu::stacking {
namespace {

constexpr float nan_sample = std::numeric_limits<float>::quiet_NaN();

// Rec. 709 luma weights.
constexpr float red_weight = 0.2126f, green_weight = 0.7152f, blue_weight = 0.0722f;

std::vector<float> fill_native(const CropPlan& plan, const ChannelNormalization& red, const ChannelNormalization& green,
                               const ChannelNormalization& blue) {
    std::vector<float> rgb = zeroed_composition_output(plan);
    with_normalization(red.normalized, [&]<bool normalized>(std::bool_constant<normalized>) {
        const ChannelLevels<normalized> red_levels(red), green_levels(green), blue_levels(blue);
        fill_region_pixels(plan, rgb, [&](std::size_t first, std::size_t count, float* __restrict out) {
            const float* __restrict r = red.samples.data() + first;
            const float* __restrict g = green.samples.data() + first;
            const float* __restrict b = blue.samples.data() + first;
            for (std::size_t i = 0; i < count; ++i) {
                const bool finite = is_finite_sample(r[i]) & is_finite_sample(g[i]) & is_finite_sample(b[i]);
                out[3 * i] = finite ? red_levels(r[i]) : nan_sample;
                out[3 * i + 1] = finite ? green_levels(g[i]) : nan_sample;
                out[3 * i + 2] = finite ? blue_levels(b[i]) : nan_sample;
            }
        });
    });
    return rgb;
}

// The target luminance of a pixel from its normalized samples and their luminance y.
template <LuminanceMode mode>
float target_luminance(float l, float r, float g, float b, float y, float weight) {
    if constexpr (mode == LuminanceMode::Replace)
        return std::fma(1.0f - weight, y, l * weight);
    else if constexpr (mode == LuminanceMode::Super)
        return ((l + r) + g) + b;
    else
        return (r + g) + b;
}

// `luminance` is read in the modes that have one.
template <LuminanceMode mode, bool normalized>
void fill_luminance_runs(const CropPlan& plan, std::span<float> rgb, const ChannelNormalization& luminance,
                         const ChannelNormalization& red, const ChannelNormalization& green,
                         const ChannelNormalization& blue, float weight) {
    constexpr bool with_luminance = mode != LuminanceMode::SuperRgb;
    const ChannelLevels<normalized> l_levels(luminance), r_levels(red), g_levels(green), b_levels(blue);
    fill_region_pixels(plan, rgb, [&](std::size_t first, std::size_t count, float* __restrict out) {
        const float* __restrict lum = luminance.samples.data() + first;
        const float* __restrict r = red.samples.data() + first;
        const float* __restrict g = green.samples.data() + first;
        const float* __restrict b = blue.samples.data() + first;
        for (std::size_t i = 0; i < count; ++i) {
            bool finite = is_finite_sample(r[i]) & is_finite_sample(g[i]) & is_finite_sample(b[i]);
            if constexpr (with_luminance) finite &= is_finite_sample(lum[i]);
            const float rn = r_levels(r[i]), gn = g_levels(g[i]), bn = b_levels(b[i]);
            const float ln = with_luminance ? l_levels(lum[i]) : 0.0f;
            const float y = std::fma(rn, red_weight, std::fma(gn, green_weight, bn * blue_weight));
            const float t = target_luminance<mode>(ln, rn, gn, bn, y, weight);
            const bool scaled = y > 1e-8f && is_finite_sample(t);
            const float k = t / y;
            out[3 * i] = !finite ? nan_sample : scaled ? k * rn : t;
            out[3 * i + 1] = !finite ? nan_sample : scaled ? gn * k : t;
            out[3 * i + 2] = !finite ? nan_sample : scaled ? bn * k : t;
        }
    });
}

std::vector<float> fill_luminance(const CropPlan& plan, const ChannelNormalization* luminance,
                                  const ChannelNormalization& red, const ChannelNormalization& green,
                                  const ChannelNormalization& blue, LuminanceMode mode, float weight) {
    std::vector<float> rgb = zeroed_composition_output(plan);
    // Without a luminance stack the red channel stands in for it, unread.
    const ChannelNormalization& l = luminance != nullptr ? *luminance : red;
    with_normalization(red.normalized, [&]<bool normalized>(std::bool_constant<normalized>) {
        switch (mode) {
            case LuminanceMode::Replace:
                return fill_luminance_runs<LuminanceMode::Replace, normalized>(plan, rgb, l, red, green, blue, weight);
            case LuminanceMode::Super:
                return fill_luminance_runs<LuminanceMode::Super, normalized>(plan, rgb, l, red, green, blue, weight);
            case LuminanceMode::SuperRgb:
                return fill_luminance_runs<LuminanceMode::SuperRgb, normalized>(plan, rgb, l, red, green, blue, weight);
        }
    });
    return rgb;
}

}  // namespace

std::expected<ComposedImage, StackError> compose_rgb_native(StackImage red, StackImage green, StackImage blue,
                                                            const CompositionOptions& options) {
    if (auto valid = validate_composition_options(options); !valid) return std::unexpected(std::move(valid).error());
    const NamedChannel inputs[] = {{"red", red}, {"green", green}, {"blue", blue}};
    if (auto checked = check_composition_inputs(inputs); !checked) return std::unexpected(std::move(checked).error());
    auto prepared = prepare_composition_channels(inputs, options);
    if (!prepared) return std::unexpected(std::move(prepared).error());
    const auto& c = prepared->channels;
    std::vector<float> rgb = fill_native(prepared->plan, c[0], c[1], c[2]);
    return build_composed_image(std::move(prepared->plan), std::move(rgb), options.display_referred);
}

std::expected<ComposedImage, StackError> compose_luminance_rgb(std::optional<StackImage> luminance, StackImage red,
                                                               StackImage green, StackImage blue, LuminanceMode mode,
                                                               float weight, const CompositionOptions& options) {
    if (luminance.has_value() == (mode == LuminanceMode::SuperRgb))
        throw std::logic_error("a luminance stack goes with the replace and super modes, and only with them");
    if (mode == LuminanceMode::Replace && !(std::isfinite(weight) && weight >= 0.0f && weight <= 1.0f))
        return std::unexpected(StackError::color_composition(std::string(composition_messages::luminance_weight)));
    if (auto valid = validate_composition_options(options); !valid) return std::unexpected(std::move(valid).error());
    std::vector<NamedChannel> inputs;
    if (luminance) inputs.push_back({"luminance", *luminance});
    inputs.push_back({"red", red});
    inputs.push_back({"green", green});
    inputs.push_back({"blue", blue});
    if (auto checked = check_composition_inputs(inputs); !checked) return std::unexpected(std::move(checked).error());
    if (mode == LuminanceMode::Replace && weight == 0.0f)
        return compose_rgb_native(std::move(red), std::move(green), std::move(blue), options);

    auto prepared = prepare_composition_channels(inputs, options);
    if (!prepared) return std::unexpected(std::move(prepared).error());
    const auto& c = prepared->channels;
    const std::size_t first_color = luminance ? 1 : 0;
    std::vector<float> rgb = fill_luminance(prepared->plan, luminance ? &c[0] : nullptr, c[first_color],
                                            c[first_color + 1], c[first_color + 2], mode, weight);
    return build_composed_image(std::move(prepared->plan), std::move(rgb), options.display_referred);
}

}  // namespace vantu::stacking
