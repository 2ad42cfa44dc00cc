#pragma once

// Plate solving from an approximate sky position and pixel scale: triangle matching, then
// the rank-robust search, each ending in the refined TAN/SIP fit.

#include <cstdint>
#include <expected>

#include "core/solve/plate_fit.hpp"
#include "core/solve/solve_error.hpp"

namespace vantu::core {

std::expected<PlateFit, CoreError> solve_hinted_core(const StarList& stars, CatalogConeQuery cone_query,
                                                     const SolveHint& hint, std::uint32_t width,
                                                     std::uint32_t height);

}  // namespace vantu::core
