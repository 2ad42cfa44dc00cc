#pragma once

// RGB and LRGB composition of aligned mono stacks. "super" results may exceed 1.

#include <expected>
#include <optional>

#include "stacking/color/channel_normalization.hpp"
#include "stacking/color/composed_image.hpp"
#include "stacking/color/composition_options.hpp"
#include "stacking/color_calibration/color_image.hpp"
#include "stacking/crop/channel_crop.hpp"
#include "stacking/stack_error.hpp"

namespace vantu::stacking {

enum class LuminanceMode {
    Replace,   // a weighted mix of the luminance stack and the RGB luminance
    Super,     // target luminance L + R + G + B
    SuperRgb,  // target luminance R + G + B, no luminance stack
};

// The normalized channels as they are; a pixel with a non-finite input is NaN in all three.
// `measured` holds what the caller measured of the inputs while it copied them.
std::expected<ComposedImage, StackError> compose_rgb_native(ColorImage red, ColorImage green, ColorImage blue,
                                                            const CompositionOptions& options,
                                                            InputMeasurements measured = {});

// Each pixel scaled so that its Rec. 709 luminance becomes the mode's target (grey at the
// target where the luminance is not above 1e-8). `weight` is read in Replace mode only, where
// a weight of 0 gives compose_rgb_native of red, green and blue. Replace and Super take a
// luminance stack, SuperRgb none. `measured` as for compose_rgb_native, the luminance first
// when there is one.
std::expected<ComposedImage, StackError> compose_luminance_rgb(std::optional<ColorImage> luminance, ColorImage red,
                                                               ColorImage green, ColorImage blue, LuminanceMode mode,
                                                               float weight, const CompositionOptions& options,
                                                               InputMeasurements measured = {});

}  // namespace vantu::stacking
