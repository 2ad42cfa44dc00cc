#pragma once

// One-to-one star matches under a candidate similarity, and the scoring that keeps the best
// candidate: most matches, then the smallest sum of squared match distances.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/star.hpp"
#include "stacking/registration/similarity_fit.hpp"
#include "stacking/registration/star_position_grid.hpp"

namespace vantu::stacking {

// Each source star, moved by the similarity, takes its nearest reference star within the
// radius; the candidates are accepted closest first (source order on equal distances), a
// star of either side at most once. The pairs come in acceptance order.
std::vector<StarPair> match_stars_under_transform(const SimilarityTransform& similarity,
                                                  std::span<const core::Star> source_stars,
                                                  std::span<const core::Star> reference_stars,
                                                  const StarPositionGrid& reference_grid, double radius);

// Σ squared distances between the moved source stars and their reference stars.
double squared_residual_sum(const SimilarityTransform& similarity, std::span<const StarPair> pairs,
                            std::span<const core::Star> source_stars, std::span<const core::Star> reference_stars);

struct BestHypothesis {
    SimilarityTransform similarity;
    std::uint64_t matches = 0;
    double residual_sum = 0.0;
    std::vector<StarPair> pairs;
};

// The similarity scored, or none when it has fewer than `minimum_matches` matches.
std::optional<BestHypothesis> score_hypothesis(const SimilarityTransform& similarity,
                                               std::span<const core::Star> source_stars,
                                               std::span<const core::Star> reference_stars,
                                               const StarPositionGrid& reference_grid, double radius,
                                               std::uint64_t minimum_matches);

// The candidate replaces `best` when it beats it: more matches, or as many with a strictly
// smaller residual sum.
void keep_better_hypothesis(std::optional<BestHypothesis>& best, BestHypothesis candidate);

}  // namespace vantu::stacking
