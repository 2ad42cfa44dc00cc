#pragma once

#include <cstdint>
#include <expected>

#include "core/solve/plate_fit.hpp"
#include "core/solve/solve_error.hpp"

namespace vantu::core {

// Pairs similar triangles of spread bright image stars and of the brightest reference stars
// around a grid of trial field centres, verifies the best correspondences and fits the best
// of them, with the chance of so many matches (match_significance.hpp); callers decide on it.
std::expected<PlateFit, CoreError> match_triangles(const StarList& stars, CatalogConeQuery cone_query,
                                                   const SolveHint& hint, std::uint32_t width, std::uint32_t height);

}  // namespace vantu::core
