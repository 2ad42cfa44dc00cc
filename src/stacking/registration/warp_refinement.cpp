/*
 * Pairs frame stars with reference stars under a similarity and fits a polynomial warp to them.
 * The warp runs the other way, from reference position to frame position, so residuals compare its
 * output with the frame star. Each pass fits, measures the pairs and drops those far above the
 * median; a closing fit then uses the survivors.
 */
#include "stacking/registration/warp_refinement.hpp"

#include <algorithm>
#include <cmath>

#include "base/total_order.hpp"
#include "stacking/registration/similarity_fit.hpp"

namespace vantu::stacking {
namespace {

constexpr int rejection_passes = 3;

// The floor applies before the first fit and again after each rejection, so order 1 must still
// have 15 pairs at the end and other orders 30.
std::size_t fewest_pairs(std::uint8_t order) { return order == 1 ? 15 : 30; }

double residual(const PolynomialWarp& warp, const RefinementPair& pair) {
    const auto [x, y] = warp.apply(pair.reference_x, pair.reference_y);
    return std::hypot(x - pair.source_x, y - pair.source_y);
}

}  // namespace

std::vector<RefinementPair> collect_refinement_pairs(const SimilarityTransform& similarity,
                                                     std::span<const core::Star> frame_stars,
                                                     const ReferenceStarModel& model) {
    std::vector<RefinementPair> pairs;
    for (const core::Star& star : frame_stars) {
        const PixelPoint predicted = apply_similarity(similarity, star.x, star.y);
        const auto nearest = nearest_star_in_grid(model.refinement_grid, model.refinement_stars, predicted.x,
                                                  predicted.y, refinement_match_radius);
        if (!nearest) continue;
        const core::Star& reference = model.refinement_stars[nearest->index];
        pairs.push_back({reference.x, reference.y, star.x, star.y});
    }
    return pairs;
}

std::optional<RefinedWarp> refine_polynomial_warp(std::uint8_t order, std::vector<RefinementPair> pairs,
                                                  const ReferenceStarModel& model) {
    const std::size_t minimum = fewest_pairs(order);
    if (pairs.size() < minimum) return std::nullopt;
    std::optional<PolynomialWarp> last_pass;
    for (int pass = 0; pass < rejection_passes; ++pass) {
        last_pass = fit_polynomial_warp(order, model.reference_width, model.reference_height, pairs);
        if (!last_pass) return std::nullopt;
        std::vector<double> residuals;
        residuals.reserve(pairs.size());
        for (const RefinementPair& pair : pairs) residuals.push_back(residual(*last_pass, pair));
        // nth_element reorders its input, so it works on a copy; residuals must stay aligned with
        // pairs for the filter below.
        std::vector<double> sorted = residuals;
        const auto middle = sorted.begin() + std::ptrdiff_t(sorted.size() / 2);
        std::nth_element(sorted.begin(), middle, sorted.end(),
                         [](double a, double b) { return base::total_order_less(a, b); });
        // A median of 0.2 gives a limit of 0.65 pixels. The constant keeps a near-perfect fit,
        // whose median is almost zero, from rejecting pairs over tiny differences.
        const double threshold = 0.05 + 3.0 * *middle;
        std::vector<RefinementPair> retained;
        for (std::size_t i = 0; i < pairs.size(); ++i)
            if (residuals[i] <= threshold) retained.push_back(pairs[i]);
        pairs = std::move(retained);
        if (pairs.size() < minimum) return std::nullopt;
    }
    // The third pass trimmed pairs after its own fit, so one more fit is made on the retained set.
    // If that fails, the warp of the last pass is used, and the RMS is still taken over the
    // retained pairs.
    std::optional<PolynomialWarp> final_fit =
        fit_polynomial_warp(order, model.reference_width, model.reference_height, pairs);
    PolynomialWarp warp = final_fit ? std::move(*final_fit) : std::move(*last_pass);
    double sum = 0.0;
    for (const RefinementPair& pair : pairs) {
        const double r = residual(warp, pair);
        sum += r * r;
    }
    const double rms = std::sqrt(sum / double(pairs.size()));
    return RefinedWarp{std::move(warp), pairs.size(), rms};
}

}  // namespace vantu::stacking
