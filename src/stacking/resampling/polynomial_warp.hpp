#pragma once

// The non-rigid registration transform: an affine (order 1) or quadratic (order 2)
// polynomial from reference-grid pixels to source pixels, on coordinates normalized by a
// centre and a scale: u = (x - centre_x) / scale, v = (y - centre_y) / scale, basis terms
// 1, u, v (order 1) and then u², u·v, v² (order 2).

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace vantu::stacking {

struct PolynomialWarp {
    std::uint8_t order = 1;
    std::vector<double> x_coefficients;
    std::vector<double> y_coefficients;
    double centre_x = 0.0;
    double centre_y = 0.0;
    double scale = 1.0;

    // (source x, source y) of reference position (x, y), in 64-bit arithmetic; the caller
    // has checked the warp, and judges the result by its own border rule.
    std::pair<double, double> apply(double x, double y) const;
};

inline constexpr std::string_view invalid_polynomial_warp_text =
    "polynomial warp must be order 1 or 2 with finite coefficients";

// Order 1 or 2, exactly 3 or 6 coefficients per axis, everything finite, scale > 0.
bool polynomial_warp_is_valid(const PolynomialWarp& warp);

PolynomialWarp clone_polynomial_warp(const PolynomialWarp& warp);

}  // namespace vantu::stacking
