/*
 * Turns a failure text into the error value that stretch functions return through std::expected.
 * The fixed texts are compile-time views with no allocation behind them, and they become an owned
 * string when an error is built. A text that names the offending part is joined at run time from a
 * label and a suffix.
 */
#pragma once

// The display texts of every stretch failure, kept together so the engine, the Python entry
// and the tests use the same words. They reach Python as EngineError.

#include <string>
#include <string_view>

namespace vantu::stretch {

struct StretchError {
    std::string message;
};

// Copies the text, so the error stays valid after the characters behind the view are gone.
inline StretchError stretch_error(std::string_view message) { return StretchError{std::string(message)}; }

namespace messages {
inline constexpr std::string_view black_white = "stretch black and white points must be finite and increasing";
inline constexpr std::string_view black_white_f32 =
    "stretch black and white points must remain finite and increasing at f32 precision";
inline constexpr std::string_view asinh_strength = "asinh strength must be finite and greater than zero";
inline constexpr std::string_view mtf_curve = "MTF shadows, midtone, and highlights must form a finite valid curve";
inline constexpr std::string_view ghs_ranges =
    "GHS parameters must satisfy stretch_factor in [0, 20], local_intensity in [-5, 15], and "
    "0 <= protect_shadows <= symmetry_point <= protect_highlights <= 1";
inline constexpr std::string_view ghs_curve = "GHS parameters do not produce a finite increasing curve";
inline constexpr std::string_view data_driven = "data-driven stretch model requires image analysis";
inline constexpr std::string_view interleaved_pixels =
    "image samples must have non-zero dimensions and complete interleaved pixels";
inline constexpr std::string_view analysis_limit = "max_analysis_samples must accommodate one complete pixel";
// Begins with a space because no_finite_samples puts it straight after the label: "channel 2"
// becomes "channel 2 contains no finite samples".
inline constexpr std::string_view no_finite_samples_suffix = " contains no finite samples";
inline constexpr std::string_view luminance_channels = "luminance-preserving stretch requires exactly three channels";
inline constexpr std::string_view percentiles =
    "black_percentile and white_percentile must be finite, within zero and one, and increasing";
inline constexpr std::string_view target_median = "target_median must be finite and between zero and one";
inline constexpr std::string_view shadows_clip = "shadows_clip must be finite and non-positive";
inline constexpr std::string_view curves_strategy = "resolved curves do not match the requested channel strategy";
inline constexpr std::string_view plan_layout = "stretch plan and input channel layout differ";
}  // namespace messages

// "{label} contains no finite samples"
inline StretchError no_finite_samples(std::string_view label) {
    return StretchError{std::string(label) + std::string(messages::no_finite_samples_suffix)};
}

}  // namespace vantu::stretch
