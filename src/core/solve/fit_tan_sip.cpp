/*
 * Turns a rough pixel-to-plane affine into a sky solution. Three matching passes tighten the
 * affine, each pairing the stars afresh under the transform left by the pass before. The last
 * pairs are projected onto a plane tangent at the sky position of the image centre and give a
 * linear solution, which is the result for a SIP order of 0 or 1. For higher orders, up to two
 * passes fit distortion to the current pairs, match the field again under that fit, and replace
 * the best result only if no pairs are lost and the error variance beats the linear one. The
 * verified pairs then feed the next pass.
 */
#include "core/solve/fit_tan_sip.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "base/total_order.hpp"
#include "core/solve/tan_sip_fit.hpp"

namespace vantu::core {
namespace {

// A proposed pairing; both indices point into the full star lists, not into a filtered subset.
struct Candidate {
    double distance;  // squared in refinement, plain in re-matching
    std::uint32_t image;
    std::uint32_t reference;
};

// Keeps the reference as an index because its plane position and its sky position are both needed
// later.
struct Match {
    double x, y;
    std::uint32_t reference;
};

void sort_by_distance(std::vector<Candidate>& candidates) {
    // Stability settles equal distances by insertion order, so the same input gives the same
    // pairs.
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        return base::total_order_less(a.distance, b.distance);
    });
}

// Pairs nearest neighbours one to one, closest first.
template <class Take>
void take_one_to_one(const std::vector<Candidate>& candidates, std::size_t image_count, std::size_t reference_count,
                     Take&& take) {
    std::vector<bool> image_taken(image_count), reference_taken(reference_count);
    for (const Candidate& candidate : candidates) {
        // A star whose only candidate partner is gone stays unpaired. If stars A and B are both
        // nearest to reference 5, at distances 1 and 2, A gets it and B is dropped.
        if (image_taken[candidate.image] || reference_taken[candidate.reference]) continue;
        // When the callback refuses a pair, both stars stay free for a later candidate.
        if (!take(candidate)) continue;
        image_taken[candidate.image] = true;
        reference_taken[candidate.reference] = true;
    }
}

// Pairs each image star with its nearest reference under the current transform, then fits a new
// affine to the pairs. The transform is overwritten only on success, and the returned matches are
// those found under the old one.
std::expected<std::vector<Match>, CoreError> refine_pass(PixelAffine& transform, const StarList& image_stars,
                                                         const ReferenceSet& references, double radius) {
    const double radius_squared = radius * radius;
    std::vector<Candidate> candidates;
    for (std::size_t i = 0; i < image_stars.size(); ++i) {
        const auto [X, Y] = transform.apply(image_stars[i].x, image_stars[i].y);
        const CellKey32 centre = references.grid.cell_of(X, Y);
        std::optional<Candidate> best;
        for (std::int64_t dx = -1; dx <= 1; ++dx)
            for (std::int64_t dy = -1; dy <= 1; ++dy) {
                // The 3 × 3 block covers the whole search circle only while the radius is at most
                // the grid's cell size. The sum is taken in 64 bits, and narrowing wraps at the
                // limits.
                const CellKey32 key{static_cast<std::int32_t>(centre.x + dx), static_cast<std::int32_t>(centre.y + dy)};
                for (std::uint32_t r : references.grid.cell(key)) {
                    const double ex = references.points[r].x - X, ey = references.points[r].y - Y;
                    const double d2 = ex * ex + ey * ey;
                    // Written as a negation so that a not-a-number distance is dropped too.
                    if (!(d2 <= radius_squared)) continue;
                    if (!best || d2 < best->distance) best = Candidate{d2, static_cast<std::uint32_t>(i), r};
                }
            }
        if (best) candidates.push_back(*best);
    }
    sort_by_distance(candidates);
    std::vector<Match> matches;
    take_one_to_one(candidates, image_stars.size(), references.stars.size(), [&](const Candidate& c) {
        matches.push_back({image_stars[c.image].x, image_stars[c.image].y, c.reference});
        return true;
    });
    // An affine has six unknowns and each pair gives two equations, so three pairs would fit
    // exactly; six leave the errors something to average over.
    if (matches.size() < 6)
        return std::unexpected(CoreError::solve("refinement collapsed to " + std::to_string(matches.size()) + " matches"));
    std::vector<AffinePair> pairs;
    pairs.reserve(matches.size());
    for (const Match& m : matches) pairs.push_back({m.x, m.y, references.points[m.reference].x, references.points[m.reference].y});
    const auto fitted = fit_affine_pairs(pairs);
    if (!fitted) return std::unexpected(CoreError::solve("degenerate least-squares system"));
    transform = *fitted;
    return matches;
}

double separation_under(const Wcs& wcs, double x, double y, double ra, double dec) {
    const SkyPosition sky = wcs_pixel_to_world(wcs, x, y);
    return angular_separation_arcsec(sky.ra, sky.dec, ra, dec);
}

// Carries the tangent-plane position for the next fit and the sky position for scoring the present
// one.
struct VerifiedMatch {
    double x, y, xi, eta, ra, dec;
};

// Projects every reference star into the image under `candidate` and pairs it with its
// nearest image star within the match radius, one to one.
std::vector<VerifiedMatch> rematch_by_projection(const Wcs& candidate, const Wcs& tangent_frame,
                                                 const StarList& image_stars, const ReferenceSet& references,
                                                 std::uint32_t width, std::uint32_t height) {
    std::vector<Candidate> candidates;
    for (std::size_t r = 0; r < references.stars.size(); ++r) {
        const ReferenceStar& star = references.stars[r];
        const auto pixel = wcs_world_to_pixel(candidate, star.ra, star.dec);
        // The margin keeps references that project just outside the frame: at width 1000, x from
        // -8 to 1008 is accepted.
        if (!pixel || pixel->x < -8.0 || pixel->x > width + 8.0 || pixel->y < -8.0 || pixel->y > height + 8.0) continue;
        std::optional<Candidate> nearest;
        // Here each reference looks for an image star, the reverse of refine_pass, and the
        // distance is in image pixels rather than reference-plane units.
        for (std::size_t i = 0; i < image_stars.size(); ++i) {
            const double distance = std::hypot(image_stars[i].x - pixel->x, image_stars[i].y - pixel->y);
            if (!nearest || distance < nearest->distance)
                nearest = Candidate{distance, static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(r)};
        }
        if (nearest && nearest->distance <= match_radius_px) candidates.push_back(*nearest);
    }
    sort_by_distance(candidates);
    std::vector<VerifiedMatch> verified;
    take_one_to_one(candidates, image_stars.size(), references.stars.size(), [&](const Candidate& c) {
        const ReferenceStar& star = references.stars[c.reference];
        const auto standard = wcs_world_to_pixel(tangent_frame, star.ra, star.dec);
        // A reference that does not project onto the tangent plane has no position to fit against,
        // so the pair is refused.
        if (!standard) return false;
        verified.push_back({image_stars[c.image].x, image_stars[c.image].y, standard->x, standard->y, star.ra, star.dec});
        return true;
    });
    return verified;
}

}  // namespace

std::expected<PlateFit, CoreError> fit_tan_sip(PixelAffine& transform, const StarList& image_stars,
                                               const ReferenceSet& references, double radius,
                                               const Wcs& reference_wcs, std::uint8_t sip_order, std::uint32_t width,
                                               std::uint32_t height) {
    std::vector<Match> matched;
    for (int pass = 0; pass < 3; ++pass) {
        auto matches = refine_pass(transform, image_stars, references, radius);
        // One failed pass ends the whole fit, even if earlier passes succeeded.
        if (!matches) return std::unexpected(std::move(matches).error());
        matched = std::move(*matches);
    }

    // The centre goes through the refined affine into the reference plane and from there to the
    // sky.
    const auto [tx, ty] = transform.apply(width * 0.5, height * 0.5);
    const SkyPosition tangent = wcs_pixel_to_world(reference_wcs, tx, ty);
    const Wcs tangent_frame = tangent_plane_wcs(tangent);
    std::vector<TangentPair> pairs;
    for (const Match& m : matched) {
        const ReferenceStar& star = references.stars[m.reference];
        // References that do not project are left out, so pairs can be shorter than matched.
        if (const auto standard = wcs_world_to_pixel(tangent_frame, star.ra, star.dec))
            pairs.push_back({m.x, m.y, standard->x, standard->y});
    }
    auto linear = fit_tan_from_pairs(tangent, pairs);
    if (!linear) return std::unexpected(std::move(linear).error());

    double sum = 0.0;
    for (const Match& m : matched) {
        const ReferenceStar& star = references.stars[m.reference];
        const double separation = separation_under(*linear, m.x, m.y, star.ra, star.dec);
        sum += separation * separation;
    }
    // The division is sound because every successful pass returns at least six matches.
    PlateFit best{*linear, matched.size(), std::sqrt(sum / static_cast<double>(matched.size()))};
    if (sip_order <= 1) return best;

    // Each break below keeps the best solution so far, so failed distortion fits do not make the
    // call fail.
    for (int pass = 0; pass < 2; ++pass) {
        auto candidate = fit_sip_pass(best.wcs, pairs, sip_order, width, height);
        if (!candidate) break;
        const std::vector<VerifiedMatch> verified =
            rematch_by_projection(*candidate, tangent_frame, image_stars, references, width, height);
        const std::size_t n = verified.size();
        // A distortion fit must hold at least as many pairs as it was fitted to; in the second
        // pass that is the first pass's verified count.
        if (n < 6 || n < pairs.size()) break;
        // Number of polynomial terms per axis up to the order, constant and linear ones included:
        // order 2 gives 3 · 4 / 2 = 6, order 3 gives 10.
        const double k = static_cast<double>((candidate->sip->order + 1) * (candidate->sip->order + 2) / 2);
        // Both solutions are scored on the same verified stars, so the sums are comparable.
        double sum_sip = 0.0, sum_linear = 0.0;
        for (const VerifiedMatch& m : verified) {
            const double with_sip = separation_under(*candidate, m.x, m.y, m.ra, m.dec);
            const double without = separation_under(*linear, m.x, m.y, m.ra, m.dec);
            sum_sip += with_sip * with_sip;
            sum_linear += without * without;
        }
        // Each star gives two residuals, and each fitted parameter takes one degree of freedom
        // away. With 20 stars and order 2 the divisors are 28 here and 34 for the linear fit, so
        // distortion must cut the squared error by more than about 18 percent.
        const double variance_sip = sum_sip / (2.0 * n - 2.0 * k);
        const double variance_linear = sum_linear / (2.0 * n - 6.0);
        if (!std::isfinite(variance_sip) || !(variance_sip < variance_linear)) break;
        best = PlateFit{std::move(*candidate), n, std::sqrt(sum_sip / static_cast<double>(n))};
        pairs.clear();
        // The tangent point stays the same between passes, so these plane positions remain valid
        // input for the next fit.
        for (const VerifiedMatch& m : verified) pairs.push_back({m.x, m.y, m.xi, m.eta});
    }
    return best;
}

}  // namespace vantu::core
