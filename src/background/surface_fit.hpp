#pragma once

// Fitting one surface to the accepted samples, channel by channel: weighted least squares with
// a scaled ridge for polynomials, a smoothed thin-plate spline with an affine part for the
// radial basis; and the dense solver both use.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "background/background_error.hpp"
#include "background/background_sample.hpp"
#include "background/background_surface.hpp"

namespace vantu::background {

struct PolynomialSpec {
    std::uint8_t degree;
    double ridge;
};

struct RadialBasisSpec {
    double smoothing;
    std::size_t max_control_points;
};

using BackgroundModelSpec = std::variant<PolynomialSpec, RadialBasisSpec>;

// "polynomial_{degree}" or "radial_basis".
std::string candidate_name(const BackgroundModelSpec& spec);

std::expected<void, BackgroundError> check_polynomial_spec(std::uint8_t degree, double ridge);
std::expected<void, BackgroundError> check_radial_basis_spec(double smoothing, std::size_t max_control_points);

// Fits every channel in order from the accepted samples; the first failing channel decides.
std::expected<BackgroundSurface, BackgroundError> fit_background_surface(std::span<const BackgroundSample> samples,
                                                                         std::size_t width, std::size_t height,
                                                                         std::size_t channels,
                                                                         const BackgroundModelSpec& spec);

std::expected<std::vector<double>, BackgroundError> fit_polynomial_channel(std::span<const BackgroundSample> samples,
                                                                           std::size_t width, std::size_t height,
                                                                           std::uint8_t degree, double ridge,
                                                                           std::size_t channel);

std::expected<std::vector<double>, BackgroundError> fit_radial_basis_channel(
    std::span<const Centre> centers, std::span<const BackgroundSample* const> control_samples, double smoothing,
    std::size_t channel);

// A square matrix as rows.
using DenseMatrix = std::vector<std::vector<double>>;

// Gauss-Jordan elimination with partial pivoting: the largest magnitude by its bit pattern (a
// NaN above inf), the later row on ties; a pivot magnitude of at most 1e-14 is singular.
std::expected<std::vector<double>, BackgroundError> solve_dense_system(DenseMatrix matrix, std::vector<double> rhs);

}  // namespace vantu::background
