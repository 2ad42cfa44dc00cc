/*
 * Composes three colour stacks, with or without a luminance stack, into one RGB image. Both public
 * functions validate the options, check the inputs, prepare the channels and crop plan together,
 * then run a pixel kernel over the plan's region; the first failure ends the run and is returned.
 * The order of the input list decides the channel indices. A luminance mix of zero weight hands
 * over to the plain RGB path.
 */
#include "stacking/color/rgb_composition.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "stacking/color/channel_normalization.hpp"
#include "stacking/color/composition_messages.hpp"
#include "stacking/color/composition_pixel_kernels.hpp"

namespace vantu::stacking {
namespace {

// The kernel is looked up once and the same read-only pass serves every run; first counts pixels
// of the whole grid, while out points into the cropped output. Red's normalized flag stands for
// all three channels, so they must be prepared under the same options.
base::Buffer<float> fill_native(const CropPlan& plan, const ChannelNormalization& red,
                                const ChannelNormalization& green, const ChannelNormalization& blue) {
    base::Buffer<float> rgb = composition_output(plan);
    const NativeRgbPass pass{pixel_channel(red), pixel_channel(green), pixel_channel(blue), red.normalized};
    const auto kernel = composition_pixel_build().native_rgb;
    fill_region_pixels(plan, rgb.span(), [&](std::size_t first, std::size_t count, float* out) {
        kernel(pass, first, count, out);
    });
    return rgb;
}

// Without a luminance stack the red channel stands in for it, unread.
base::Buffer<float> fill_luminance(const CropPlan& plan, const ChannelNormalization* luminance,
                                   const ChannelNormalization& red, const ChannelNormalization& green,
                                   const ChannelNormalization& blue, LuminanceMode mode, float weight) {
    base::Buffer<float> rgb = composition_output(plan);
    const LuminanceRgbPass pass{pixel_channel(luminance != nullptr ? *luminance : red),
                                pixel_channel(red),
                                pixel_channel(green),
                                pixel_channel(blue),
                                mode,
                                weight,
                                red.normalized};
    const auto kernel = composition_pixel_build().luminance_rgb;
    fill_region_pixels(plan, rgb.span(), [&](std::size_t first, std::size_t count, float* out) {
        kernel(pass, first, count, out);
    });
    return rgb;
}

}  // namespace

std::expected<ComposedImage, StackError> compose_rgb_native(ColorImage red, ColorImage green, ColorImage blue,
                                                            const CompositionOptions& options,
                                                            InputMeasurements measured) {
    if (auto valid = validate_composition_options(options); !valid) return std::unexpected(std::move(valid).error());
    const NamedChannel inputs[] = {{"red", red}, {"green", green}, {"blue", blue}};
    if (auto checked = check_composition_inputs(inputs); !checked) return std::unexpected(std::move(checked).error());
    auto prepared = prepare_composition_channels(inputs, options, std::move(measured));
    if (!prepared) return std::unexpected(std::move(prepared).error());
    const auto& c = prepared->channels;
    base::Buffer<float> rgb = fill_native(prepared->plan, c[0], c[1], c[2]);
    // build_composed_image takes the plan over, so this must follow the fill, which still reads
    // it.
    return build_composed_image(std::move(prepared->plan), std::move(rgb), options.display_referred);
}

std::expected<ComposedImage, StackError> compose_luminance_rgb(std::optional<ColorImage> luminance, ColorImage red,
                                                               ColorImage green, ColorImage blue, LuminanceMode mode,
                                                               float weight, const CompositionOptions& options,
                                                               InputMeasurements measured) {
    // Equality catches both mismatches: a stack given with SuperRgb, and none given with Replace
    // or Super. This is a caller's mistake and throws, while bad weights and options come back as
    // StackError.
    if (luminance.has_value() == (mode == LuminanceMode::SuperRgb))
        throw std::logic_error("a luminance stack goes with the replace and super modes, and only with them");
    // The negated test also refuses a NaN weight. Super and SuperRgb do not read the weight, so it
    // is not checked there.
    if (mode == LuminanceMode::Replace && !(std::isfinite(weight) && weight >= 0.0f && weight <= 1.0f))
        return std::unexpected(StackError::color_composition(std::string(composition_messages::luminance_weight)));
    if (auto valid = validate_composition_options(options); !valid) return std::unexpected(std::move(valid).error());
    std::vector<NamedChannel> inputs;
    if (luminance) inputs.push_back({"luminance", *luminance});
    inputs.push_back({"red", red});
    inputs.push_back({"green", green});
    inputs.push_back({"blue", blue});
    if (auto checked = check_composition_inputs(inputs); !checked) return std::unexpected(std::move(checked).error());
    // The luminance stack takes no part in that composition's crop, so the coverage measured
    // with it does not serve; the other channels' samples do.
    if (mode == LuminanceMode::Replace && weight == 0.0f) {
        // region_samples follows the input order, luminance first, so dropping the first entry
        // lines the rest up with red, green and blue; an empty list is passed on as it is. The
        // luminance stack has already been through the input checks, so one that fails them is
        // refused even at weight 0.
        std::vector<std::vector<float>>& samples = measured.region_samples;
        if (!samples.empty()) samples.erase(samples.begin());
        return compose_rgb_native(red, green, blue, options,
                                  {std::nullopt, std::move(samples), measured.sampled_region});
    }

    auto prepared = prepare_composition_channels(inputs, options, std::move(measured));
    if (!prepared) return std::unexpected(std::move(prepared).error());
    const auto& c = prepared->channels;
    // With luminance the channels are luminance, red, green, blue and red is at 1; under SuperRgb
    // red is at 0.
    const std::size_t first_color = luminance ? 1 : 0;
    base::Buffer<float> rgb = fill_luminance(prepared->plan, luminance ? &c[0] : nullptr, c[first_color],
                                            c[first_color + 1], c[first_color + 2], mode, weight);
    return build_composed_image(std::move(prepared->plan), std::move(rgb), options.display_referred);
}

}  // namespace vantu::stacking
