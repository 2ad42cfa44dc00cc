#pragma once

// The active calibration masters of a stack. Never changed once built: many threads read it.

#include <array>
#include <optional>

#include "calibration/frame_signature.hpp"
#include "stacking/frames/bayer_layout.hpp"
#include "stacking/stack_image.hpp"

namespace vantu::stacking {

struct CalibrationSet {
    std::optional<StackImage> bias;
    std::optional<calibration::FrameSignature> bias_signature;
    std::optional<StackImage> dark_signal;  // bias removed where the dark still carried it
    std::optional<double> dark_exposure_seconds;  // present exactly when scaling is safe
    bool dark_scaling_safe = false;  // exposure known and the dark free of bias
    std::optional<calibration::FrameSignature> dark_signature;
    std::optional<BayerLayout> dark_bayer;  // a restored set may lack it
    std::optional<StackImage> flat_response;  // bias removed where needed, channels divided by their medians
    std::optional<calibration::FrameSignature> flat_signature;
    std::optional<BayerLayout> flat_bayer;
};

// One master of a set as the checks see it: its kind name, whether its image is present, and
// its signature.
struct MasterPresence {
    const char* name;  // "bias", "dark" or "flat"
    bool present;
    const std::optional<calibration::FrameSignature>& signature;
};

// Bias, dark, flat, in that order.
inline std::array<MasterPresence, 3> masters_of(const CalibrationSet& set) {
    return {MasterPresence{"bias", set.bias.has_value(), set.bias_signature},
            MasterPresence{"dark", set.dark_signal.has_value(), set.dark_signature},
            MasterPresence{"flat", set.flat_response.has_value(), set.flat_signature}};
}

}  // namespace vantu::stacking
