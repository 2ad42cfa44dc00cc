/*
 * Finds the transform that best lays a frame's stars on the reference stars. Star pairs vote for
 * translations in a grid of cells, and the fullest cells become hypotheses; triangles with similar
 * side ratios add similarities fitted to their vertices. Both lists are then scored against the
 * same reference stars and one best is kept. Work runs in parallel, but results are joined and
 * ordered by fixed rules, so thread timing does not affect the outcome.
 */
#include "stacking/registration/registration_hypotheses.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numeric>
#include <unordered_map>
#include <vector>

#include "base/saturating_cast.hpp"
#include "base/total_order.hpp"
#include "platform/threads/thread_pool.hpp"

namespace vantu::stacking {
namespace {

// Bounds the translations scored even when maximum_candidates is larger.
constexpr std::size_t most_translation_hypotheses = 64;

// The votes of one cell of shifts. The sums keep the exact shifts, so the cell's mean is not tied
// to the grid, and the column and row serve to break ties in the sort.
struct TranslationBin {
    std::int32_t column = 0;
    std::int32_t row = 0;
    std::uint64_t count = 0;
    double sum_dx = 0.0;
    double sum_dy = 0.0;
};

// Rounded half away from zero, saturated to 32 bits, NaN giving 0.
std::int32_t vote_cell(double value, double cell_size) {
    return base::saturating_cast<std::int32_t>(std::round(value / cell_size));
}

struct TranslationHypotheses {
    std::vector<SimilarityTransform> scored;
    std::uint64_t voted = 0;  // translation cells that drew a vote
};

TranslationHypotheses translation_hypotheses(const ReferenceStarModel& model,
                                             std::span<const core::Star> source_stars) {
    const RegistrationOptions& options = model.options;
    // Rounding centres each cell on a multiple of its size. With a tolerance of 3 the cells are 6
    // wide, and a shift of 14 falls in cell 2, which runs from 9 up to 15.
    const double cell_size = 2.0 * options.match_tolerance_pixels;
    std::unordered_map<std::uint64_t, TranslationBin> bins;
    for (const core::Star& source : source_stars) {
        for (const core::Star& reference : model.stars) {
            const double dx = reference.x - source.x, dy = reference.y - source.y;
            // A pure translation moves the reference centre by its own length, so the drift limit
            // can be applied to each pair before it votes.
            if (std::hypot(dx, dy) > model.drift_limit_pixels) continue;
            const std::int32_t column = vote_cell(dx, cell_size), row = vote_cell(dy, cell_size);
            TranslationBin& bin = bins[grid_cell_key(column, row)];
            bin.column = column;
            bin.row = row;
            ++bin.count;
            bin.sum_dx += dx;
            bin.sum_dy += dy;
        }
    }
    std::vector<TranslationBin> kept;
    for (const auto& [key, bin] : bins)
        if (bin.count >= options.minimum_matches) kept.push_back(bin);
    // A total order, so the hash map's iteration order never shows.
    std::sort(kept.begin(), kept.end(), [](const TranslationBin& a, const TranslationBin& b) {
        if (a.count != b.count) return a.count > b.count;
        if (a.column != b.column) return a.column < b.column;
        return a.row < b.row;
    });
    // The sort put the fullest cells first, so the cut drops those with the fewest votes.
    const std::size_t taken =
        std::min({kept.size(), std::size_t(options.maximum_candidates), most_translation_hypotheses});
    TranslationHypotheses hypotheses;
    // Counts the cells below the vote threshold too, since they were also chances for a wrong
    // match.
    hypotheses.voted = bins.size();
    for (std::size_t i = 0; i < taken; ++i) {
        const double count = double(kept[i].count);
        // Unit scale, no rotation and the mean shift: votes of 12, 13 and 14 give 13, not the
        // centre of their cell.
        hypotheses.scored.push_back({1.0, 0.0, kept[i].sum_dx / count, kept[i].sum_dy / count});
    }
    return hypotheses;
}

// A similarity with the descriptor mismatch of the two triangles behind it; a smaller mismatch
// ranks earlier.
struct TriangleHypothesis {
    double descriptor_distance;
    SimilarityTransform similarity;
};

constexpr std::size_t triangles_grain = 64;
constexpr std::size_t hypotheses_grain = 8;

// The reference triangles by shortest-side ratio, so that a frame triangle looks only at
// those whose ratio can lie within the tolerance.
struct TrianglesByRatio {
    std::vector<double> ratios;        // ascending
    std::vector<std::size_t> indices;  // into the model's triangles, in the same order

    // Sorts indices rather than triangles, so a position in `ratios` leads back to the model's own
    // numbering. Equal ratios fall back on the index, which makes the order unique.
    explicit TrianglesByRatio(std::span<const StarTriangle> triangles) {
        indices.resize(triangles.size());
        std::iota(indices.begin(), indices.end(), std::size_t{0});
        std::sort(indices.begin(), indices.end(), [&](std::size_t a, std::size_t b) {
            return triangles[a].shortest_ratio < triangles[b].shortest_ratio ||
                   (triangles[a].shortest_ratio == triangles[b].shortest_ratio && a < b);
        });
        for (const std::size_t i : indices) ratios.push_back(triangles[i].shortest_ratio);
    }

    // Sets the bits (one per triangle, in index order) of every triangle whose shortest ratio
    // is within `tolerance` (positive; an infinite one takes all) of `ratio`, and maybe of a
    // few more: the caller applies the exact test. The window's slack is far beyond the
    // rounding of |ratio - r|.
    void mark_candidates(double ratio, double tolerance, std::vector<std::uint64_t>& bits) const {
        // Rounded up to whole words: 130 triangles take 3. Reassigning also clears the bits of an
        // earlier call.
        bits.assign((indices.size() + 63) / 64, 0);
        const double reach = tolerance * (1.0 + 1e-6) + 1e-12;
        const auto first = std::lower_bound(ratios.begin(), ratios.end(), ratio - reach);
        const auto last = std::upper_bound(first, ratios.end(), ratio + reach);
        for (auto at = first; at != last; ++at) {
            const std::size_t i = indices[std::size_t(at - ratios.begin())];
            // Triangle 70 sets bit 6 of word 1. Marking bits turns the ratio order of the window
            // back into index order without a sort.
            bits[i / 64] |= std::uint64_t{1} << (i % 64);
        }
    }
};

// The similarities of the reference triangles whose descriptors lie within tolerance of one
// frame triangle's, in reference order.
std::vector<TriangleHypothesis> hypotheses_of_triangle(const ReferenceStarModel& model,
                                                       std::span<const core::Star> source_stars,
                                                       const TrianglesByRatio& by_ratio, const StarTriangle& frame) {
    const RegistrationOptions& options = model.options;
    // Doubled because the distance below adds two ratio differences. With a descriptor tolerance
    // of 0.01, differences of 0.015 and 0.004 pass, as 0.019 is within 0.02. The shortest-ratio
    // difference alone cannot exceed that sum, so searching by it loses no match.
    const double tolerance = 2.0 * options.descriptor_tolerance;
    std::vector<std::uint64_t> candidates;
    by_ratio.mark_candidates(frame.shortest_ratio, tolerance, candidates);
    std::vector<TriangleHypothesis> found;
    // Each step reads the lowest set bit and then clears it, so triangles come in ascending index:
    // a word with bits 1 and 3 set gives 1, then 3.
    for (std::size_t w = 0; w < candidates.size(); ++w)
        for (std::uint64_t word = candidates[w]; word != 0; word &= word - 1) {
            const StarTriangle& reference = model.triangles[w * 64 + std::size_t(std::countr_zero(word))];
            const double distance = std::fabs(frame.shortest_ratio - reference.shortest_ratio) +
                                    std::fabs(frame.middle_ratio - reference.middle_ratio);
            if (distance > tolerance) continue;
            // Vertices are paired by position, so this relies on both triangles listing
            // corresponding corners in the same order.
            const StarPair pairs[3] = {{frame.vertices[0], reference.vertices[0]},
                                       {frame.vertices[1], reference.vertices[1]},
                                       {frame.vertices[2], reference.vertices[2]}};
            const auto similarity = fit_similarity(pairs, source_stars, model.stars);
            if (!similarity) continue;
            const double scale_deviation = std::fabs(similarity->scale - 1.0);
            // Written as a negated comparison so that a NaN is rejected too; the drift test below
            // does the same.
            if (!(scale_deviation <= options.scale_tolerance)) continue;
            const double drift = similarity_drift(*similarity, model.reference_width, model.reference_height);
            if (!(drift <= model.drift_limit_pixels)) continue;
            found.push_back({distance, *similarity});
        }
    return found;
}

// Compares the frame's triangles with the reference's and returns the similarities of the closest
// descriptor matches, at most maximum_candidates of them.
std::vector<SimilarityTransform> triangle_hypotheses(const ReferenceStarModel& model,
                                                     std::span<const core::Star> source_stars) {
    const RegistrationOptions& options = model.options;
    const std::vector<StarTriangle> frame_triangles = build_star_triangles(source_stars, options.triangle_stars);
    const TrianglesByRatio by_ratio(model.triangles);
    // Frame triangles side by side, joined in frame order: the order a plain double loop gives.
    const auto per_triangle = platform::parallel_map<std::vector<TriangleHypothesis>>(
        frame_triangles.size(), triangles_grain,
        [&](std::size_t i) { return hypotheses_of_triangle(model, source_stars, by_ratio, frame_triangles[i]); });
    std::vector<TriangleHypothesis> found;
    for (const auto& some : per_triangle) found.insert(found.end(), some.begin(), some.end());
    // Stability keeps equal distances in frame order and then reference order, so the cut that
    // follows picks the same ones on each run.
    std::stable_sort(found.begin(), found.end(), [](const TriangleHypothesis& a, const TriangleHypothesis& b) {
        return base::total_order_less(a.descriptor_distance, b.descriptor_distance);
    });
    if (found.size() > options.maximum_candidates) found.resize(options.maximum_candidates);
    std::vector<SimilarityTransform> hypotheses;
    for (const TriangleHypothesis& hypothesis : found) hypotheses.push_back(hypothesis.similarity);
    return hypotheses;
}

}  // namespace

// Translations are placed ahead of triangle similarities, so a translation wins a tie. A candidate
// that scores as none is skipped, and with no candidate left `best` stays empty.
HypothesisSearch best_registration_hypothesis(const ReferenceStarModel& model,
                                              std::span<const core::Star> source_stars) {
    const RegistrationOptions& options = model.options;
    TranslationHypotheses translations = translation_hypotheses(model, source_stars);
    std::vector<SimilarityTransform> hypotheses = std::move(translations.scored);
    const std::vector<SimilarityTransform> triangles = triangle_hypotheses(model, source_stars);
    hypotheses.insert(hypotheses.end(), triangles.begin(), triangles.end());
    // Scored side by side, then kept in hypothesis order, so the first of equals wins.
    auto scored = platform::parallel_map<std::optional<BestHypothesis>>(
        hypotheses.size(), hypotheses_grain, [&](std::size_t i) {
            return score_hypothesis(hypotheses[i], source_stars, model.stars, model.star_grid,
                                    options.match_tolerance_pixels, options.minimum_matches);
        });
    HypothesisSearch search;
    // With 500 cells voted and 40 triangle similarities this is 540, though at most 64 of the
    // translations were scored.
    search.transforms_tried = translations.voted + triangles.size();
    for (std::optional<BestHypothesis>& candidate : scored)
        if (candidate) keep_better_hypothesis(search.best, std::move(*candidate));
    return search;
}

}  // namespace vantu::stacking
