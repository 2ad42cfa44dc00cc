#pragma once

// The texts of composition failures, shared by the engine, the Python entries and the tests.
// Every one reaches the caller as a colour-composition StackError ("color composition error: …").

#include <string>
#include <string_view>

namespace vantu::stacking::composition_messages {

inline constexpr std::string_view percentiles =
    "normalization percentiles must satisfy 0 <= black_percentile < white_percentile <= 1 and normalization_samples > 0";
inline constexpr std::string_view display_referred_normalization =
    "display-referred inputs must disable color normalization";
inline constexpr std::string_view luminance_weight = "luminance_weight must be finite and between 0 and 1";
inline constexpr std::string_view no_finite_samples = "channel contains no finite samples";
inline constexpr std::string_view no_usable_range = "channel has no usable range between normalization percentiles";
inline constexpr std::string_view foraxx_target_median = "foraxx_target_median must be finite and between zero and one";
inline constexpr std::string_view foraxx_shadows_clip = "foraxx_shadows_clip must be finite and zero or negative";
inline constexpr std::string_view foraxx_unit_range =
    "Foraxx with normalization disabled requires finite samples in [0, 1]; use percentile normalization for "
    "sensor-unit inputs";
inline constexpr std::string_view no_samples_to_stretch = "channel contains no samples to stretch";

// "{palette} requires an SII channel"
inline std::string sii_required(std::string_view palette) {
    return std::string(palette) + " requires an SII channel";
}

}  // namespace vantu::stacking::composition_messages
