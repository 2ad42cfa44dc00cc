/*
 * Finds the transform between sky and image by laying four-star patterns of reference stars onto
 * pairs of image stars. A pattern's longest side on an image pair fixes a similarity, its other
 * two stars test it cheaply, and the survivors are tested with all pattern stars before a full fit
 * is made. The fit must then pass the acceptance rule and the chance test. The image index, with
 * its sorted pairs and star grid, is built beforehand and only read during the search.
 */
#include "core/solve/rank_robust_search.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <optional>
#include <span>
#include <string>

#include "base/total_order.hpp"
#include "core/solve/fit_tan_sip.hpp"
#include "core/solve/match_significance.hpp"
#include "core/solve/plate_fit_acceptance.hpp"
#include "core/solve/reference_stars.hpp"
#include "core/solve/tan_sip_fit.hpp"

namespace vantu::core {
namespace {

// Bounds the work of a search and also caps the number of correspondences charged to the chance
// test.
constexpr std::uint64_t probe_budget = 200'000'000;
// A search that has spent this much of the budget without a verified transform gives up: the
// fields it solves do so within a small fraction of it, and a failing one would spend seconds to
// a minute on the rest.
constexpr std::uint64_t probe_limit = 10'000'000;
constexpr std::size_t minimum_stars = 30;

using Quad = std::array<PlanePoint, 4>;

// Each anchor of the pattern stars with three of its four nearest neighbours, four ways.
std::vector<Quad> reference_patterns(std::span<const PlanePoint> pattern_stars) {
    std::vector<Quad> patterns;
    std::vector<std::size_t> others;
    // Four patterns per anchor reach the cap of 400 after 100 anchors.
    for (std::size_t a = 0; a < pattern_stars.size() && patterns.size() < 400; ++a) {
        others.clear();
        for (std::size_t k = 0; k < pattern_stars.size(); ++k)
            if (k != a) others.push_back(k);
        // Patterns need an anchor and four neighbours, so fewer than five stars give none.
        if (others.size() < 4) continue;
        const PlanePoint anchor = pattern_stars[a];
        auto distance = [&](std::size_t k) {
            return std::hypot(pattern_stars[k].x - anchor.x, pattern_stars[k].y - anchor.y);
        };
        // Equal distances keep their list order, so the same stars give the same patterns.
        std::stable_sort(others.begin(), others.end(), [&](std::size_t l, std::size_t r) {
            return base::total_order_less(distance(l), distance(r));
        });
        const PlanePoint n[4] = {pattern_stars[others[0]], pattern_stars[others[1]], pattern_stars[others[2]],
                                 pattern_stars[others[3]]};
        // Each pattern leaves out one neighbour. If one of the four has no counterpart in the
        // image, the pattern without it can still match.
        patterns.push_back({anchor, n[1], n[2], n[3]});
        patterns.push_back({anchor, n[0], n[2], n[3]});
        patterns.push_back({anchor, n[0], n[1], n[3]});
        patterns.push_back({anchor, n[0], n[1], n[2]});
    }
    if (patterns.size() > 400) patterns.resize(400);
    return patterns;
}

// Maps the reference plane to image pixels as factor · z + shift with z = x + iy, where a mirrored
// map uses the conjugate of z. The factor holds rotation and scale together.
struct Similarity {
    std::complex<double> factor;
    std::complex<double> shift;
    bool mirrored;

    PlanePoint apply(PlanePoint p) const {
        const std::complex<double> mapped = factor * std::complex<double>(p.x, mirrored ? -p.y : p.y) + shift;
        return {mapped.real(), mapped.imag()};
    }

    PixelAffine affine() const {
        const double m = mirrored ? -1.0 : 1.0;
        // The same map written as a matrix. Its determinant is m · |factor|², negative when
        // mirrored. A factor of i without mirroring gives a = 0, b = -1, d = 1, e = 0, a quarter
        // turn.
        return {factor.real(), -m * factor.imag(), shift.real(), factor.imag(), m * factor.real(), shift.imag()};
    }
};

// One reference pattern: its longest side (f1 to f2), its two check points and the run of
// image pairs whose length fits that side at the hint's scale.
struct PatternProbes {
    Quad quad;
    std::size_t f1 = 0, f2 = 1;
    std::array<PlanePoint, 2> checks{};
    // A view into the index's sorted pairs, so the index must outlive the probes.
    std::span<const StarPair> pairs;
};

PatternProbes pattern_probes(const Quad& quad, const SolveHint& hint, std::span<const StarPair> sorted_pairs) {
    PatternProbes pattern;
    pattern.quad = quad;
    double longest = -1.0;
    for (std::size_t a = 0; a < 4; ++a)
        for (std::size_t b = a + 1; b < 4; ++b) {
            const double d = std::hypot(quad[a].x - quad[b].x, quad[a].y - quad[b].y);
            // The strict comparison keeps the first of equally long sides.
            if (d > longest) {
                longest = d;
                pattern.f1 = a;
                pattern.f2 = b;
            }
        }
    for (std::size_t k = 0, c = 0; k < 4; ++k)
        if (k != pattern.f1 && k != pattern.f2) pattern.checks[c++] = quad[k];

    const double arcsec = longest * 3600.0;
    // The side's expected length in pixels, widened by the scale tolerance and 2.5 pixels at each
    // end. A side of 360 arcsec at 2 arcsec per pixel and tolerance 0.2 gives 147.5 to 227.5. The
    // floor of 8 matches the shortest pair the index holds.
    const auto lo = static_cast<float>(
        std::max(arcsec / ((1.0 + hint.scale_tolerance) * hint.scale_arcsec_px) - 2.5, 8.0));
    // Capping the tolerance at 0.9 keeps the divisor positive.
    const auto hi = static_cast<float>(
        arcsec / ((1.0 - std::min(hint.scale_tolerance, 0.9)) * hint.scale_arcsec_px) + 2.5);
    // A side too short for the 8-pixel floor returns with no pairs and so costs no probes.
    if (lo > hi) return pattern;
    // Both binary searches rely on the pairs being sorted by ascending distance.
    const auto begin = std::partition_point(sorted_pairs.begin(), sorted_pairs.end(),
                                            [&](const StarPair& p) { return p.distance < lo; });
    const auto end = std::partition_point(begin, sorted_pairs.end(), [&](const StarPair& p) { return p.distance <= hi; });
    pattern.pairs = std::span<const StarPair>(begin, end);
    return pattern;
}

}  // namespace

ImageStarIndex build_image_star_index(const StarList& stars, std::uint32_t width, std::uint32_t height) {
    std::vector<PlanePoint> all;
    all.reserve(stars.size());
    for (const Star& star : stars) all.push_back({star.x, star.y});
    // The number of pairs grows with the square of the stars; 2500 stars already give up to
    // 3,123,750.
    const std::size_t m = std::min<std::size_t>(stars.size(), 2500);
    std::vector<PlanePoint> positions(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(m));
    const double diagonal = std::hypot(double(width), double(height));
    std::vector<StarPair> pairs;
    for (std::size_t i = 0; i < m; ++i)
        for (std::size_t j = i + 1; j < m; ++j) {
            const double d = std::hypot(positions[i].x - positions[j].x, positions[i].y - positions[j].y);
            // A short pair fixes rotation and scale poorly, since a small position error turns it
            // far. Changing this 8 means changing the floor in pattern_probes too.
            if (d > 8.0 && d <= diagonal)
                pairs.push_back({static_cast<float>(d), static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j)});
        }
    std::stable_sort(pairs.begin(), pairs.end(), [](const StarPair& a, const StarPair& b) {
        return base::total_order_less(a.distance, b.distance);
    });
    // The grid takes all stars, not just the first 2500, so a mapped pattern star can also hit one
    // that forms no pair.
    return ImageStarIndex{std::move(positions), std::move(pairs), PointCellGrid(all, 5.0)};
}

const ImageStarIndex& ImageStarIndexOnDemand::get() const {
    // Concurrent callers wait for a single build and then share its result. If the build throws,
    // the next call tries again.
    std::call_once(built_, [&] { index_.emplace(build_image_star_index(stars_, width_, height_)); });
    return *index_;
}

// Returns the first fit that is accepted, not the best of all, so the order of patterns and pairs
// matters. The index must come from the same stars, because its positions propose the transforms
// that the fit then checks against the star list.
std::expected<PlateFit, CoreError> run_rank_robust_search(const StarList& stars, CatalogConeQuery cone_query,
                                                          const SolveHint& hint, std::uint32_t width,
                                                          std::uint32_t height, const ImageStarIndex& index,
                                                          base::CancelPoll* stop) {
    if (stars.size() < minimum_stars)
        return std::unexpected(CoreError::solve("not run on " + std::to_string(stars.size()) +
                                                " stars, it searches " + std::to_string(minimum_stars) +
                                                " or more"));
    auto prepared = prepare_reference_stars(cone_query, hint, width, height, 400, 8);
    if (!prepared) return std::unexpected(std::move(prepared).error());
    const ReferenceSet& references = *prepared;
    const double s = hint.scale_arcsec_px / 3600.0;
    // In degrees on the reference plane: at 1.8 arcsec per pixel, s is 0.0005 and the radius
    // 0.002.
    const double radius = match_radius_px * s;
    const Wcs reference_wcs = tangent_plane_wcs({hint.ra, hint.dec});
    const std::span<const PlanePoint> pattern_stars(references.points.data(),
                                                    std::min<std::size_t>(references.points.size(), 100));
    const std::vector<Quad> patterns = reference_patterns(pattern_stars);

    std::vector<PatternProbes> probes;
    probes.reserve(patterns.size());
    for (const Quad& quad : patterns) probes.push_back(pattern_probes(quad, hint, index.pairs));
    // Four probes per pair (two orientations, two parities), each a correspondence tried.
    std::uint64_t planned = 0;
    // Counted before the search starts, so a fit found early is still charged for all the planned
    // probes. 400 patterns with 1000 pairs each make 1,600,000.
    for (const PatternProbes& pattern : probes) planned += 4 * pattern.pairs.size();
    const double correspondences = double(std::min(planned, probe_budget));

    std::uint64_t budget = probe_budget;
    std::optional<CoreError> refused;  // the most matched fit refused as chance
    std::uint64_t refused_matches = 0;
    bool give_up = false;
    for (const PatternProbes& pattern : probes) {
        if (stop != nullptr && stop->should_stop()) return std::unexpected(CoreError::solve("stopped"));
        // The stop request and this limit are checked between patterns, so a pattern with many
        // pairs can run past the limit before the search ends.
        if (probe_budget - budget >= probe_limit) {
            give_up = true;
            break;
        }
        const Quad& quad = pattern.quad;
        const std::size_t f1 = pattern.f1, f2 = pattern.f2;
        for (const StarPair& pair : pattern.pairs) {
            // A length does not tell which image star is which end of the side, so both
            // assignments are tried.
            for (int orientation = 0; orientation < 2; ++orientation) {
                const PlanePoint to_f1 = index.positions[orientation == 0 ? pair.i : pair.j];
                const PlanePoint to_f2 = index.positions[orientation == 0 ? pair.j : pair.i];
                for (int parity = 0; parity < 2; ++parity) {
                    // Tested before the decrement, so the unsigned budget cannot wrap.
                    if (budget < 2)
                        return std::unexpected(CoreError::solve("exhausted its " +
                                                                std::to_string(probe_budget) + "-probe budget"));
                    --budget;
                    const double sign = parity == 1 ? -1.0 : 1.0;
                    // The side as a complex number, conjugated for the mirrored parity just as
                    // Similarity::apply does with its points.
                    const std::complex<double> c(quad[f2].x - quad[f1].x, sign * (quad[f2].y - quad[f1].y));
                    // The norm is the squared length, so this skips sides shorter than 1e-12
                    // degrees before the division.
                    if (std::norm(c) < 1e-24) continue;
                    const std::complex<double> v(to_f2.x - to_f1.x, to_f2.y - to_f1.y);
                    const std::complex<double> factor = v / c;
                    // The shift puts f1 exactly on its image star, and f2 follows because factor ·
                    // c = v. With f1 at (0, 0) and f2 at (0.1, 0) laid on pixels (100, 100) and
                    // (100, 300), the factor is 2000i and a check point at (0.05, 0) lands on
                    // (100, 200).
                    const Similarity similarity{
                        factor, std::complex<double>(to_f1.x, to_f1.y) - factor * std::complex<double>(quad[f1].x, sign * quad[f1].y),
                        parity == 1};
                    bool checks_hit = true;
                    // The two ends fit by construction, so only the other two stars say anything
                    // about the transform.
                    for (const PlanePoint& check : pattern.checks) {
                        const PlanePoint mapped = similarity.apply(check);
                        if (!index.grid.any_within(mapped.x, mapped.y, 2.5)) {
                            checks_hit = false;
                            break;
                        }
                    }
                    if (!checks_hit) continue;

                    // The full test costs one unit per pattern star. Taking at most what is left
                    // stops at 0, and the next probe then reports exhaustion.
                    budget -= std::min<std::uint64_t>(budget, pattern_stars.size());
                    std::size_t inside = 0, hits = 0;
                    for (const PlanePoint& p : pattern_stars) {
                        const PlanePoint mapped = similarity.apply(p);
                        // The margin equals the hit radius, so a star mapped just past the edge
                        // can still find its partner. The negated form also skips NaN positions.
                        if (!(mapped.x >= -3.75 && mapped.x < width + 3.75 && mapped.y >= -3.75 &&
                              mapped.y < height + 3.75))
                            continue;
                        ++inside;
                        if (index.grid.any_within(mapped.x, mapped.y, 3.75)) ++hits;
                    }
                    // Two thirds of the stars inside must hit, within 4 to 10: 12 inside need 8,
                    // and 20 inside need 10 rather than 13. The pattern's own four stars count as
                    // well.
                    const std::size_t need = std::clamp<std::size_t>(2 * inside / 3, 4, 10);
                    if (hits < need) continue;

                    // The fit starts from the inverse of the similarity.
                    auto transform = inverse_affine(similarity.affine());
                    if (!transform) continue;
                    auto fit = fit_tan_sip(*transform, stars, references, radius, reference_wcs, hint.sip_order,
                                           width, height);
                    // The cheap rule comes first, so the reference stars are counted through the
                    // transform only for fits that could pass.
                    if (!fit || !plate_fit_meets_rule(*fit, hint.scale_arcsec_px)) continue;
                    // Must be set before the refusal test, since the default false-alarm value of
                    // 1 would refuse the fit.
                    fit->chance = chance_matches(*fit, *transform, stars.size(), references, radius, correspondences,
                                                 hint, width, height);
                    auto refusal = plate_fit_refusal(*fit, hint.scale_arcsec_px);
                    if (!refusal) return fit;
                    // The count and rms have passed by now, so a refusal here is about chance. It
                    // does not end the search; the one with the most matches is kept, the earliest
                    // on a tie, to explain a failure.
                    if (fit->matched_stars > refused_matches) {
                        refused_matches = fit->matched_stars;
                        refused = std::move(refusal);
                    }
                }
            }
        }
    }
    std::string failure = "no verified transform";
    if (give_up) failure += " within its " + std::to_string(probe_limit) + "-probe limit";
    if (refused) failure += "; its best fit: " + refused->message;
    return std::unexpected(CoreError::solve(std::move(failure)));
}

}  // namespace vantu::core
