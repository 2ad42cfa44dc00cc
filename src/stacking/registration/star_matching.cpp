/*
 * Scores a candidate similarity by how many stars it brings together. Source stars are moved,
 * looked up in the reference grid and paired greedily; the squared distances of those pairs are
 * then summed, and the result competes with the best so far. The grid must have been built over
 * the same reference span, because the indices it returns address that span.
 */
#include "stacking/registration/star_matching.hpp"

#include <algorithm>

#include "base/total_order.hpp"

namespace vantu::stacking {
namespace {

struct CandidateMatch {
    double distance_squared;
    std::uint64_t source_index;
    std::uint64_t reference_index;
};

}  // namespace

std::vector<StarPair> match_stars_under_transform(const SimilarityTransform& similarity,
                                                  std::span<const core::Star> source_stars,
                                                  std::span<const core::Star> reference_stars,
                                                  const StarPositionGrid& reference_grid, double radius) {
    const SimilarityCoefficients moved(similarity);
    std::vector<CandidateMatch> candidates;
    for (std::uint64_t i = 0; i < source_stars.size(); ++i) {
        const PixelPoint predicted = moved.apply(source_stars[i].x, source_stars[i].y);
        if (const auto nearest = nearest_star_in_grid(reference_grid, reference_stars, predicted.x, predicted.y, radius))
            candidates.push_back({nearest->distance_squared, i, nearest->index});
    }
    // Candidates were gathered in source order, so a stable sort settles equal distances by source
    // index and keeps the result reproducible.
    std::stable_sort(candidates.begin(), candidates.end(), [](const CandidateMatch& a, const CandidateMatch& b) {
        return base::total_order_less(a.distance_squared, b.distance_squared);
    });
    std::vector<bool> source_taken(source_stars.size()), reference_taken(reference_stars.size());
    std::vector<StarPair> pairs;
    // If sources 0 and 1 both found reference 5, at squared distances 4 and 1, source 1 gets it
    // and source 0 stays unmatched, since its second nearest star is not tried.
    for (const CandidateMatch& candidate : candidates) {
        if (source_taken[candidate.source_index] || reference_taken[candidate.reference_index]) continue;
        source_taken[candidate.source_index] = true;
        reference_taken[candidate.reference_index] = true;
        pairs.emplace_back(candidate.source_index, candidate.reference_index);
    }
    return pairs;
}

double squared_residual_sum(const SimilarityTransform& similarity, std::span<const StarPair> pairs,
                            std::span<const core::Star> source_stars, std::span<const core::Star> reference_stars) {
    const SimilarityCoefficients moved(similarity);
    double sum = 0.0;
    for (const auto& [source, reference] : pairs) {
        const PixelPoint predicted = moved.apply(source_stars[source].x, source_stars[source].y);
        const double ex = predicted.x - reference_stars[reference].x, ey = predicted.y - reference_stars[reference].y;
        sum += ex * ex + ey * ey;
    }
    return sum;
}

std::optional<BestHypothesis> score_hypothesis(const SimilarityTransform& similarity,
                                               std::span<const core::Star> source_stars,
                                               std::span<const core::Star> reference_stars,
                                               const StarPositionGrid& reference_grid, double radius,
                                               std::uint64_t minimum_matches) {
    std::vector<StarPair> pairs =
        match_stars_under_transform(similarity, source_stars, reference_stars, reference_grid, radius);
    if (pairs.size() < minimum_matches) return std::nullopt;
    const double residual_sum = squared_residual_sum(similarity, pairs, source_stars, reference_stars);
    // Braced initialisers are evaluated left to right, so the size is read before the vector is
    // moved away.
    return BestHypothesis{similarity, pairs.size(), residual_sum, std::move(pairs)};
}

void keep_better_hypothesis(std::optional<BestHypothesis>& best, BestHypothesis candidate) {
    // Sums are compared at equal match counts alone, since a further pair can only add to the sum:
    // 12 matches with sum 30 beat 11 with sum 2. A full tie keeps the earlier hypothesis.
    const bool better = !best || candidate.matches > best->matches ||
                        (candidate.matches == best->matches && candidate.residual_sum < best->residual_sum);
    if (better) best = std::move(candidate);
}

}  // namespace vantu::stacking
