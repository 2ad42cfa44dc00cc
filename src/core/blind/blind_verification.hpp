#pragma once

// The stages that decide among blind hypotheses: a cheap pre-score against the catalog,
// the ranking, and verification of the best by the hinted matchers on the pool.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/blind/blind_hypothesis.hpp"
#include "core/solve/plate_fit.hpp"
#include "core/solve/plate_fit_acceptance.hpp"
#include "core/solve/rank_robust_search.hpp"

namespace vantu::core {

struct BlindSolveOptions {
    double min_scale_arcsec_px = 0.1;
    double max_scale_arcsec_px = 20.0;
    std::uint64_t max_verified_hypotheses = 400;
    std::uint64_t max_scored_hypotheses = 20000;
    std::uint64_t min_matched_stars = minimum_matched_stars;
    double max_rms_in_scales = maximum_rms_in_scales;
};

// min(32, max(8, min(width, height) / 250)) pixels.
double match_grid_cell_size(std::uint32_t width, std::uint32_t height);

// The first `count` stars on a grid of `cell_size`-pixel floor cells; the pre-score probes
// it with a radius of one cell.
PointCellGrid build_match_grid(const StarList& stars, std::size_t count, double cell_size);

// Each hypothesis with its hits: how many of the 512 brightest catalog stars around its
// centre it maps into the image within one cell of a grid star. Computed on the pool, in
// input order.
void score_hypotheses(std::span<BlindHypothesis> hypotheses, CatalogConeQuery cone_query, std::uint32_t width,
                      std::uint32_t height, const PointCellGrid& grid);

// Most hits first, then most votes, then the given order.
void rank_hypotheses(std::vector<BlindHypothesis>& hypotheses);

// The hinted-solve setting that checks one hypothesis.
SolveHint verification_hint(const BlindHypothesis& hypothesis, std::uint32_t width, std::uint32_t height);

// Batch sizes: min(workers, 4) first, then doubling up to the worker count.
std::size_t first_batch_size(std::size_t workers);
std::size_t next_batch_size(std::size_t size, std::size_t workers);

// The inputs every verification reads.
struct VerificationContext {
    const StarList& stars;
    CatalogConeQuery cone_query;
    std::uint32_t width, height;
    const BlindSolveOptions& options;
    const ImageStarIndexOnDemand& image_star_index;
    std::size_t hypotheses;  // how many may be verified in all: each is a chance of a false match
};

// Triangle matching about each hypothesis, and the rank-robust search for those with at
// least 10 hits, on the pool. Of the hypotheses whose fit is acceptable, the earliest in the
// batch wins; later ones are skipped or stopped once one is accepted, earlier ones always finish, so
// the winner does not depend on timing or on the number of workers.
std::optional<PlateFit> verify_hypothesis_batch(std::span<const BlindHypothesis> batch,
                                                const VerificationContext& context);

}  // namespace vantu::core
