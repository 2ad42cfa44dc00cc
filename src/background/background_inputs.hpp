#pragma once

// What a background fit works on: read-only views of the caller's image and exclusion mask,
// and the options, checked by fit_background_run before anything else runs.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>

namespace vantu::background {

// width x height pixels of `channels` samples each, the channels of a pixel adjacent, rows
// top to bottom; a mask byte that is not zero keeps its pixel out of every sample box.
struct BackgroundImageView {
    std::span<const float> samples;
    std::size_t width = 0;
    std::size_t height = 0;
    std::size_t channels = 0;
    std::optional<std::span<const std::uint8_t>> mask;
};

struct AutomaticModelRequest {
    std::uint8_t degree;
    double ridge;
    bool allow_radial_basis;
    double rbf_smoothing;
    std::size_t max_control_points;
    double minimum_improvement;
};

struct PolynomialModelRequest {
    std::uint8_t degree;
    double ridge;
};

struct RadialBasisModelRequest {
    double smoothing;
    std::size_t max_control_points;
};

using BackgroundModelRequest = std::variant<AutomaticModelRequest, PolynomialModelRequest, RadialBasisModelRequest>;

struct BackgroundFitOptions {
    BackgroundModelRequest model = PolynomialModelRequest{2, 1.0e-8};
    std::size_t samples_per_axis = 12;
    std::optional<std::size_t> sample_radius;  // none: derived from the image height
    std::size_t search_steps = 4;
    double sample_rejection_sigma = 3.5;
    double fit_rejection_sigma = 3.0;
    std::size_t fit_rejection_iterations = 3;
    double border_fraction = 0.03;
};

}  // namespace vantu::background
