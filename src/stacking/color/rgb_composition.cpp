#include "stacking/color/rgb_composition.hpp"

#include <cmath>
#include <limits>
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
    fill_region_pixels(plan, rgb, [&](std::size_t first, std::size_t count, float* out) {
        const float *r = red.samples.data() + first, *g = green.samples.data() + first, *b = blue.samples.data() + first;
        for (std::size_t i = 0; i < count; ++i, out += 3) {
            if (!std::isfinite(r[i]) || !std::isfinite(g[i]) || !std::isfinite(b[i])) {
                out[0] = out[1] = out[2] = nan_sample;
                continue;
            }
            out[0] = red.value(r[i]);
            out[1] = green.value(g[i]);
            out[2] = blue.value(b[i]);
        }
    });
    return rgb;
}

// The target luminance of a pixel; `luminance` is NaN-free here and only read when given.
struct LuminanceTarget {
    LuminanceMode mode;
    float weight;

    float operator()(float l, float r, float g, float b, float y) const {
        switch (mode) {
            case LuminanceMode::Replace: return std::fma(1.0f - weight, y, l * weight);
            case LuminanceMode::Super: return ((l + r) + g) + b;
            case LuminanceMode::SuperRgb: break;
        }
        return (r + g) + b;
    }
};

std::vector<float> fill_luminance(const CropPlan& plan, const ChannelNormalization* luminance,
                                  const ChannelNormalization& red, const ChannelNormalization& green,
                                  const ChannelNormalization& blue, LuminanceTarget target) {
    std::vector<float> rgb = zeroed_composition_output(plan);
    fill_region_pixels(plan, rgb, [&](std::size_t first, std::size_t count, float* out) {
        const float *r = red.samples.data() + first, *g = green.samples.data() + first, *b = blue.samples.data() + first;
        const float* l = luminance != nullptr ? luminance->samples.data() + first : nullptr;
        for (std::size_t i = 0; i < count; ++i, out += 3) {
            const bool finite = std::isfinite(r[i]) && std::isfinite(g[i]) && std::isfinite(b[i]) &&
                                (l == nullptr || std::isfinite(l[i]));
            if (!finite) {
                out[0] = out[1] = out[2] = nan_sample;
                continue;
            }
            const float rn = red.value(r[i]), gn = green.value(g[i]), bn = blue.value(b[i]);
            const float ln = l != nullptr ? luminance->value(l[i]) : 0.0f;
            const float y = std::fma(rn, red_weight, std::fma(gn, green_weight, bn * blue_weight));
            const float t = target(ln, rn, gn, bn, y);
            if (y > 1e-8f && std::isfinite(t)) {
                const float k = t / y;
                out[0] = k * rn;
                out[1] = gn * k;
                out[2] = bn * k;
            } else {
                out[0] = out[1] = out[2] = t;
            }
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
                                            c[first_color + 1], c[first_color + 2], LuminanceTarget{mode, weight});
    return build_composed_image(std::move(prepared->plan), std::move(rgb), options.display_referred);
}

}  // namespace vantu::stacking
