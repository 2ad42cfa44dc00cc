#pragma once

// Plate solving with no position hint, by geometric hashing: four-star patterns of the image
// are coded, looked up in the whole-sky pattern index, turned into sky hypotheses, voted,
// pre-scored against the catalog and verified by the hinted matchers.

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "base/progress.hpp"
#include "core/blind/blind_verification.hpp"
#include "core/catalog/blind_index.hpp"

namespace vantu::core {

// Up to 32 positions in list order, at most two from each cell of a 6 × 6 grid.
std::vector<PlanePoint> select_spread_stars(const StarList& stars, std::uint32_t width, std::uint32_t height);

// One blind search: patterns from the first `pass_counts[i]` spread stars in turn and from
// every star's nearest bright neighbours. `image_star_index` must be of `stars`. `cancel` is
// asked between stages, per star of the neighbour search and per verification batch.
// Fails with the catalog error of an index fault, with "no hypothesis verified (tried n)", or
// as cancelled.
std::expected<PlateFit, CoreError> solve_blind_core(const StarList& stars, CatalogConeQuery cone_query,
                                                    const catalog::BlindIndex& index, std::uint32_t width,
                                                    std::uint32_t height, const BlindSolveOptions& options,
                                                    std::span<const std::uint32_t> pass_counts,
                                                    const ImageStarIndexOnDemand& image_star_index,
                                                    base::CancelPoll& cancel);

// The whole blind solve: at least 6 stars, a first search over 8 spread stars, a second over
// up to 32 when the first verifies nothing, and for sip_order ≥ 2 a hinted refit about the
// image's middle that replaces the blind fit when it matches at least as many stars. `cancel`
// is asked as solve_blind_core asks it and before the refit.
std::expected<PlateFit, CoreError> solve_blind(const StarList& stars, CatalogConeQuery cone_query,
                                               const catalog::BlindIndex& index, std::uint32_t width,
                                               std::uint32_t height, const BlindSolveOptions& options,
                                               std::uint8_t sip_order, base::CancelPoll& cancel);

}  // namespace vantu::core
