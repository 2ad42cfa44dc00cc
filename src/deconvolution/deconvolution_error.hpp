#pragma once

// The failures of deconvolution, an invalid request or a run stopped by its caller, and the
// texts of the request's checks, kept together so the engine, the Python entry and the tests
// use the same words. A check of an argument names it as the Python entry spells it.

#include <string>
#include <string_view>

namespace vantu::deconvolution {

struct DeconvolutionError {
    enum class Kind { invalid_request, cancelled };
    Kind kind;
    std::string detail;  // what is wrong with an invalid request
    std::string display() const {
        return kind == Kind::cancelled ? "cancelled by the caller" : "invalid deconvolution request: " + detail;
    }
};

inline DeconvolutionError invalid_request(std::string_view detail) {
    return DeconvolutionError{DeconvolutionError::Kind::invalid_request, std::string(detail)};
}
inline DeconvolutionError cancelled() { return DeconvolutionError{DeconvolutionError::Kind::cancelled, {}}; }

namespace messages {
inline constexpr std::string_view psf_fwhm = "psf_fwhm must be finite and in [0.25, 100] pixels";
inline constexpr std::string_view iterations = "iterations must be in 1..=50";
inline constexpr std::string_view amount = "amount must be finite and in [0, 1]";
inline constexpr std::string_view noise_fraction = "noise_fraction must be finite and in [0, 0.25]";
inline constexpr std::string_view max_correction = "max_correction must be finite and in [1, 100]";
inline constexpr std::string_view dimensions = "dimensions must be non-zero and channel count must be 1 or 3";
inline constexpr std::string_view dimensions_overflow = "image dimensions overflow";
inline constexpr std::string_view all_finite = "all input samples must be finite";
inline constexpr std::string_view one_finite = "at least one input sample must be finite";
}  // namespace messages

// "pixel buffer has {given} samples; expected {expected}"
inline DeconvolutionError sample_count_mismatch(std::size_t given, std::size_t expected) {
    return invalid_request("pixel buffer has " + std::to_string(given) + " samples; expected " +
                           std::to_string(expected));
}

}  // namespace vantu::deconvolution
