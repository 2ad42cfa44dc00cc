/*
 * Fits the map from reference pixels to frame pixels as two separate polynomials, one for each
 * frame coordinate. Each pair gives one row of monomials in the normalized reference position, and
 * both solves share these rows.
 */
#include "stacking/registration/polynomial_warp_fit.hpp"

#include <algorithm>
#include <vector>

#include "core/solve/least_squares.hpp"

namespace vantu::stacking {

std::optional<PolynomialWarp> fit_polynomial_warp(std::uint8_t order, std::uint64_t grid_width,
                                                  std::uint64_t grid_height, std::span<const RefinementPair> pairs) {
    if (pairs.empty() || (order != 1 && order != 2)) return std::nullopt;
    PolynomialWarp warp;
    warp.order = order;
    warp.centre_x = double(grid_width) / 2.0;
    warp.centre_y = double(grid_height) / 2.0;
    // Half the longer side keeps u and v within [-1, 1] on the grid, so the quadratic terms stay
    // comparable in size with the constant. On a 4000 x 3000 grid the corner (4000, 3000) becomes
    // (1, 0.75).
    warp.scale = double(std::max(grid_width, grid_height)) / 2.0;
    std::vector<std::vector<double>> rows;
    std::vector<double> source_x, source_y;
    rows.reserve(pairs.size());
    for (const RefinementPair& pair : pairs) {
        const double u = (pair.reference_x - warp.centre_x) / warp.scale;
        const double v = (pair.reference_y - warp.centre_y) / warp.scale;
        // The column order here is the order of the coefficients in the warp.
        if (order == 1)
            rows.push_back({1.0, u, v});
        else
            rows.push_back({1.0, u, v, u * u, u * v, v * v});
        source_x.push_back(pair.source_x);
        source_y.push_back(pair.source_y);
    }
    auto x_coefficients = core::solve_normal_equations(rows, source_x);
    if (!x_coefficients) return std::nullopt;
    auto y_coefficients = core::solve_normal_equations(rows, source_y);
    if (!y_coefficients) return std::nullopt;
    warp.x_coefficients = std::move(*x_coefficients);
    warp.y_coefficients = std::move(*y_coefficients);
    return warp;
}

}  // namespace vantu::stacking
