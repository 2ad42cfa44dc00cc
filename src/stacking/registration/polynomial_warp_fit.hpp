#pragma once

// Least-squares affine or quadratic warp from reference pixels to frame pixels, fitted to
// refinement star pairs by the normal equations on normalized coordinates.

#include <cstdint>
#include <optional>
#include <span>

#include "stacking/resampling/polynomial_warp.hpp"

namespace vantu::stacking {

// A reference refinement star and the frame star matched to it.
struct RefinementPair {
    double reference_x;
    double reference_y;
    double source_x;
    double source_y;
};

// Order 1 or 2 on the grid's normalized coordinates (centre (W / 2, H / 2), scale
// max(W, H) / 2); none when the system is singular or a coefficient is not finite.
std::optional<PolynomialWarp> fit_polynomial_warp(std::uint8_t order, std::uint64_t grid_width,
                                                  std::uint64_t grid_height, std::span<const RefinementPair> pairs);

}  // namespace vantu::stacking
