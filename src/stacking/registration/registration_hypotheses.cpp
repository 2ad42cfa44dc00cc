#include "stacking/registration/registration_hypotheses.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <vector>

#include "base/saturating_cast.hpp"
#include "base/total_order.hpp"
#include "platform/thread_pool.hpp"

namespace vantu::stacking {
namespace {

constexpr std::size_t most_translation_hypotheses = 64;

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

std::vector<SimilarityTransform> translation_hypotheses(const ReferenceStarModel& model,
                                                        std::span<const core::Star> source_stars) {
    const RegistrationOptions& options = model.options;
    const double cell_size = 2.0 * options.match_tolerance_pixels;
    std::unordered_map<std::uint64_t, TranslationBin> bins;
    for (const core::Star& source : source_stars) {
        for (const core::Star& reference : model.stars) {
            const double dx = reference.x - source.x, dy = reference.y - source.y;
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
    const std::size_t taken =
        std::min({kept.size(), std::size_t(options.maximum_candidates), most_translation_hypotheses});
    std::vector<SimilarityTransform> hypotheses;
    for (std::size_t i = 0; i < taken; ++i) {
        const double count = double(kept[i].count);
        hypotheses.push_back({1.0, 0.0, kept[i].sum_dx / count, kept[i].sum_dy / count});
    }
    return hypotheses;
}

struct TriangleHypothesis {
    double descriptor_distance;
    SimilarityTransform similarity;
};

constexpr std::size_t triangles_grain = 64;
constexpr std::size_t hypotheses_grain = 8;

// The similarities of the reference triangles whose descriptors lie within tolerance of one
// frame triangle's, in reference order.
std::vector<TriangleHypothesis> hypotheses_of_triangle(const ReferenceStarModel& model,
                                                       std::span<const core::Star> source_stars,
                                                       const StarTriangle& frame) {
    const RegistrationOptions& options = model.options;
    const double tolerance = 2.0 * options.descriptor_tolerance;
    std::vector<TriangleHypothesis> found;
    for (const StarTriangle& reference : model.triangles) {
        const double distance = std::fabs(frame.shortest_ratio - reference.shortest_ratio) +
                                std::fabs(frame.middle_ratio - reference.middle_ratio);
        if (distance > tolerance) continue;
        const StarPair pairs[3] = {{frame.vertices[0], reference.vertices[0]},
                                   {frame.vertices[1], reference.vertices[1]},
                                   {frame.vertices[2], reference.vertices[2]}};
        const auto similarity = fit_similarity(pairs, source_stars, model.stars);
        if (!similarity) continue;
        const double scale_deviation = std::fabs(similarity->scale - 1.0);
        if (!(scale_deviation <= options.scale_tolerance)) continue;
        const double drift = similarity_drift(*similarity, model.reference_width, model.reference_height);
        if (!(drift <= model.drift_limit_pixels)) continue;
        found.push_back({distance, *similarity});
    }
    return found;
}

std::vector<SimilarityTransform> triangle_hypotheses(const ReferenceStarModel& model,
                                                     std::span<const core::Star> source_stars) {
    const RegistrationOptions& options = model.options;
    const std::vector<StarTriangle> frame_triangles = build_star_triangles(source_stars, options.triangle_stars);
    // Frame triangles side by side, joined in frame order: the order a plain double loop gives.
    const auto per_triangle = platform::parallel_map<std::vector<TriangleHypothesis>>(
        frame_triangles.size(), triangles_grain,
        [&](std::size_t i) { return hypotheses_of_triangle(model, source_stars, frame_triangles[i]); });
    std::vector<TriangleHypothesis> found;
    for (const auto& some : per_triangle) found.insert(found.end(), some.begin(), some.end());
    std::stable_sort(found.begin(), found.end(), [](const TriangleHypothesis& a, const TriangleHypothesis& b) {
        return base::total_order_less(a.descriptor_distance, b.descriptor_distance);
    });
    if (found.size() > options.maximum_candidates) found.resize(options.maximum_candidates);
    std::vector<SimilarityTransform> hypotheses;
    for (const TriangleHypothesis& hypothesis : found) hypotheses.push_back(hypothesis.similarity);
    return hypotheses;
}

}  // namespace

std::optional<BestHypothesis> best_registration_hypothesis(const ReferenceStarModel& model,
                                                           std::span<const core::Star> source_stars) {
    const RegistrationOptions& options = model.options;
    std::vector<SimilarityTransform> hypotheses = translation_hypotheses(model, source_stars);
    const std::vector<SimilarityTransform> triangles = triangle_hypotheses(model, source_stars);
    hypotheses.insert(hypotheses.end(), triangles.begin(), triangles.end());
    // Scored side by side, then kept in hypothesis order, so the first of equals wins.
    auto scored = platform::parallel_map<std::optional<BestHypothesis>>(
        hypotheses.size(), hypotheses_grain, [&](std::size_t i) {
            return score_hypothesis(hypotheses[i], source_stars, model.stars, model.star_grid,
                                    options.match_tolerance_pixels, options.minimum_matches);
        });
    std::optional<BestHypothesis> best;
    for (std::optional<BestHypothesis>& candidate : scored)
        if (candidate) keep_better_hypothesis(best, std::move(*candidate));
    return best;
}

}  // namespace vantu::stacking
