#pragma once

// A fitted background surface per channel and its one evaluation formula, shared by the fits,
// the cross-validation, the residuals, rendering and correction, so every consumer sees the
// same values bit for bit.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <variant>
#include <vector>

#include "base/natural_log.hpp"

namespace vantu::background {

struct Centre {
    double u;
    double v;
};

// Basis for total degree t = 0..degree and i = 0..t: u^(t-i) * v^i (1, u, v, u^2, uv, v^2, ...).
struct PolynomialSurface {
    std::vector<std::vector<double>> coefficients;  // per channel, polynomial_term_count(degree)
    std::uint8_t degree = 0;
};

// Per channel: one weight per centre, then the constant, u and v terms of the affine part.
struct RadialBasisSurface {
    std::vector<Centre> centers;
    std::vector<std::vector<double>> coefficients;  // per channel, centers + 3
    double smoothing = 0.0;
};

using BackgroundSurface = std::variant<PolynomialSurface, RadialBasisSurface>;

inline std::size_t polynomial_term_count(std::size_t degree) { return (degree + 1) * (degree + 2) / 2; }

// Pixel index to [-1, 1]; 0 for an axis of one pixel.
inline double normalized_coordinate(std::size_t index, std::size_t extent) {
    if (extent < 2) return 0.0;
    return (static_cast<double>(index) * 2.0) / static_cast<double>(extent - 1) - 1.0;
}

// The one power function of every polynomial consumer (0^0 and every x^0 are 1).
inline double basis_power(double value, std::size_t exponent) {
    return std::pow(value, static_cast<double>(exponent));
}

// du^2 + dv2 with du * du kept exact until the addition.
[[gnu::always_inline]] inline double squared_distance(double du, double dv2) { return std::fma(du, du, dv2); }

// The thin-plate kernel r^2 ln r, as a function of r^2. A subnormal r^2 gives 0 whatever its
// logarithm, so the logarithm's scaling step is left out.
[[gnu::always_inline]] inline double thin_plate_kernel(double r2) {
    const double value = (0.5 * r2) * base::natural_log_outside_subnormals(r2);
    return r2 <= 1e-24 ? 0.0 : value;
}

// The surface of `channel` at normalized (u, v); the channel must have a coefficient set.
double evaluate_background_point(const BackgroundSurface& surface, double u, double v, std::size_t channel);

}  // namespace vantu::background
