#pragma once

// Narrowband stacks (H-alpha, OIII, optionally SII) mapped onto an RGB palette: the static
// palettes assign each input to output channels, the Foraxx ones stretch and blend.

#include <expected>
#include <optional>

#include "stacking/color/channel_normalization.hpp"
#include "stacking/color/composed_image.hpp"
#include "stacking/color/composition_options.hpp"
#include "stacking/color/narrowband_palette.hpp"
#include "stacking/color_calibration/color_image.hpp"
#include "stacking/crop/channel_crop.hpp"
#include "stacking/stack_error.hpp"

namespace vantu::stacking {

struct NarrowbandRequest {
    ColorImage ha;
    ColorImage oiii;
    std::optional<ColorImage> sii;  // not checked, cropped or read by a palette without SII
    CompositionOptions options;
    float foraxx_target_median = 0.2f;  // read by the Foraxx palettes only
    float foraxx_shadows_clip = -2.8f;
    NarrowbandPalette palette = NarrowbandPalette::Sho;
    // What the caller measured of the used inputs while it copied them.
    InputMeasurements measured;
};

std::expected<ComposedImage, StackError> compose_narrowband(NarrowbandRequest request);

}  // namespace vantu::stacking
