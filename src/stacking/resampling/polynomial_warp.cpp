/*
 * Evaluates a per-axis polynomial warp on centred, scaled coordinates, and checks the conditions
 * which that evaluation relies on without testing them itself.
 */
#include "stacking/resampling/polynomial_warp.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace vantu::stacking {

std::pair<double, double> PolynomialWarp::apply(double x, double y) const {
    const double u = (x - centre_x) / scale;
    const double v = (y - centre_y) / scale;
    const double basis[6] = {1.0, u, v, u * u, u * v, v * v};
    // Order 1 stops after 1, u, v; reading all six terms would run past a three-element
    // coefficient vector.
    const std::size_t terms = order == 2 ? 6 : 3;
    double source_x = 0.0;
    double source_y = 0.0;
    for (std::size_t k = 0; k < terms; ++k) {
        source_x += x_coefficients[k] * basis[k];
        source_y += y_coefficients[k] * basis[k];
    }
    return {source_x, source_y};
}

bool polynomial_warp_is_valid(const PolynomialWarp& warp) {
    if (warp.order != 1 && warp.order != 2) return false;
    const std::size_t terms = warp.order == 2 ? 6 : 3;
    // apply indexes both vectors up to this count, so a shorter one must be refused here.
    if (warp.x_coefficients.size() != terms || warp.y_coefficients.size() != terms) return false;
    const auto finite = [](double value) { return std::isfinite(value); };
    return std::ranges::all_of(warp.x_coefficients, finite) && std::ranges::all_of(warp.y_coefficients, finite) &&
           finite(warp.centre_x) && finite(warp.centre_y) && finite(warp.scale) && warp.scale > 0.0;
}

PolynomialWarp clone_polynomial_warp(const PolynomialWarp& warp) { return warp; }

}  // namespace vantu::stacking
