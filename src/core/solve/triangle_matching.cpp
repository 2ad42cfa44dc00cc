#include "core/solve/triangle_matching.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/saturating_cast.hpp"
#include "base/total_order.hpp"
#include "core/solve/fit_tan_sip.hpp"
#include "core/solve/local_triangles.hpp"
#include "core/solve/match_significance.hpp"
#include "core/solve/reference_stars.hpp"
#include "core/solve/tan_sip_fit.hpp"
#include "core/solve/triangle_candidates.hpp"
#include "core/solve/triangle_descriptors.hpp"
#include "platform/threads/thread_pool.hpp"

namespace vantu::core {
namespace {

// No sensible hint comes near this: a 5° search on a 0.1° field needs 7,900 centres.
constexpr std::int64_t max_trial_centres = 250'000;

std::uint32_t spread_cell(double position, double extent) {
    const double cell = position / extent * 4.0;
    if (!(cell > 0.0)) return 0;  // negative and NaN
    return cell >= 3.0 ? 3u : static_cast<std::uint32_t>(cell);
}

// Up to 24 stars, at most 4 from each cell of a 4 × 4 grid, in list order.
std::vector<PlanePoint> spread_stars(const StarList& stars, std::uint32_t width, std::uint32_t height) {
    std::vector<PlanePoint> spread;
    int per_cell[4][4] = {};
    for (const Star& star : stars) {
        if (spread.size() == 24) break;
        int& count = per_cell[spread_cell(star.y, height)][spread_cell(star.x, width)];
        if (count >= 4) continue;
        ++count;
        spread.push_back({star.x, star.y});
    }
    return spread;
}

// The affine taking the image triangle's vertices A, B, C onto the local triangle's.
PixelAffine affine_between(const Elimination3x3& image, std::span<const PlanePoint> stars, const LocalTriangle& local) {
    const PlanePoint &a = stars[local.a], &b = stars[local.b], &c = stars[local.c];
    const auto abc = image.solve({a.x, b.x, c.x});
    const auto def = image.solve({a.y, b.y, c.y});
    return PixelAffine{abc[0], abc[1], abc[2], def[0], def[1], def[2]};
}

// A similarity (possibly mirrored) at the expected scale.
bool plausible(const PixelAffine& t, double s, double scale_tolerance) {
    const double p = std::hypot(t.a, t.d), q = std::hypot(t.b, t.e);
    if (!(p > 0.0 && q > 0.0)) return false;
    if (std::abs(t.a * t.b + t.d * t.e) / (p * q) > 0.06) return false;
    if (std::abs(p / q - 1.0) > 0.06) return false;
    return !(std::abs(std::sqrt(p * q) / s - 1.0) > scale_tolerance);
}

// The image triangles with the elimination of their linear systems (none when singular).
struct ImageTriangle {
    TriangleDescriptor triangle;
    std::optional<Elimination3x3> elimination;
};

// The triangles around one trial centre after another, reusing its buffers: fresh ones for
// every centre would spend most of the time on page faults.
class CentreSearch {
public:
    CentreSearch(std::span<const PlanePoint> references, std::span<const ImageTriangle> image_triangles, double field,
                 double s, double scale_tolerance)
        : references_(references), image_triangles_(image_triangles), field_(field), s_(s),
          scale_tolerance_(scale_tolerance) {}

    // The local triangles of the first 100 reference stars within the field of `centre`.
    void move_to(PlanePoint centre) {
        local_.clear();
        for (const PlanePoint& point : references_) {
            if (local_.size() == 100) break;
            if (std::hypot(point.x - centre.x, point.y - centre.y) <= field_) local_.push_back(point);
        }
        local_triangles_.rebuild(local_, field_);
    }

    // Offers the plausible correspondences of image triangles [first, end) to `best`.
    void scan(std::uint32_t centre, std::size_t first, std::size_t end, BestCandidates& best) const {
        for (std::size_t i = first; i < end; ++i) {
            const ImageTriangle& image = image_triangles_[i];
            if (!image.elimination) continue;
            const auto offer = [&](std::uint32_t index, double k1, double k2) {
                const double score = std::max(std::abs(image.triangle.k1 - k1), std::abs(image.triangle.k2 - k2));
                const CandidateRank rank{base::total_order_key(score), centre, static_cast<std::uint32_t>(i),
                                         base::total_order_key(k1), index};
                if (!best.admits(rank)) return;
                const PixelAffine affine = affine_between(*image.elimination, local_, local_triangles_[index]);
                if (plausible(affine, s_, scale_tolerance_)) best.add({rank, affine});
            };
            local_triangles_.for_each_similar(image.triangle, s_, scale_tolerance_, offer);
        }
    }

private:
    std::span<const PlanePoint> references_;
    std::span<const ImageTriangle> image_triangles_;
    double field_, s_, scale_tolerance_;
    std::vector<PlanePoint> local_;
    LocalTriangles local_triangles_;
};

// The best candidates over all trial centres. With at least as many centres as workers the
// centres are shared out; with fewer, each centre's image triangles are. Neither changes the
// result: every part keeps its own best, and the best of those are the best overall.
std::vector<TriangleCandidate> search_centres(std::span<const PlanePoint> centres,
                                              std::span<const PlanePoint> references,
                                              std::span<const ImageTriangle> image_triangles, double field, double s,
                                              double scale_tolerance) {
    CandidateCollector collector;
    const std::size_t workers = platform::worker_count();
    if (centres.size() >= workers) {
        const std::size_t grain = std::max<std::size_t>(1, centres.size() / (4 * workers));
        platform::parallel_for(centres.size(), grain, [&](std::size_t begin, std::size_t end) {
            CentreSearch search(references, image_triangles, field, s, scale_tolerance);
            BestCandidates best(collector.score_bound());
            for (std::size_t c = begin; c < end; ++c) {
                search.move_to(centres[c]);
                search.scan(static_cast<std::uint32_t>(c), 0, image_triangles.size(), best);
            }
            collector.add(best);
        });
    } else {
        CentreSearch search(references, image_triangles, field, s, scale_tolerance);
        // One part per worker: each part's candidates fill a heap before they prune.
        const std::size_t grain = std::max<std::size_t>(1, (image_triangles.size() + workers - 1) / workers);
        for (std::size_t c = 0; c < centres.size(); ++c) {
            search.move_to(centres[c]);
            platform::parallel_for(image_triangles.size(), grain, [&](std::size_t begin, std::size_t end) {
                BestCandidates best(collector.score_bound());
                search.scan(static_cast<std::uint32_t>(c), begin, end, best);
                collector.add(best);
            });
        }
    }
    return std::move(collector).best();
}

}  // namespace

std::expected<PlateFit, CoreError> match_triangles(const StarList& stars, CatalogConeQuery cone_query,
                                                   const SolveHint& hint, std::uint32_t width, std::uint32_t height) {
    if (stars.size() < 4)
        return std::unexpected(CoreError::solve("only " + std::to_string(stars.size()) + " stars detected; need at least 4"));
    const FieldGeometry geometry = field_geometry(hint, width, height);
    const double s = geometry.degrees_per_pixel, field = geometry.field_radius;
    const double ratio = geometry.cone_radius / std::max(field, 1e-6);
    const auto limit = static_cast<std::size_t>(250.0 * std::min(16.0, std::max(1.0, ratio * ratio)));
    auto prepared = prepare_reference_stars(cone_query, hint, width, height, limit, 4);
    if (!prepared) return std::unexpected(std::move(prepared).error());
    const ReferenceSet& references = *prepared;

    std::vector<ImageTriangle> image_triangles;
    for (const TriangleDescriptor& t : build_triangles(spread_stars(stars, width, height)))
        image_triangles.push_back(
            {t, Elimination3x3::of({{{t.a.x, t.a.y, 1.0}, {t.b.x, t.b.y, 1.0}, {t.c.x, t.c.y, 1.0}}})});

    const double step = std::max(field, 0.05);
    const std::int64_t q = base::saturating_cast<std::int32_t>(std::ceil(hint.radius_deg / step));
    if (q > 0 && (2 * q + 1) * (2 * q + 1) > max_trial_centres)
        return std::unexpected(CoreError::solve("search radius of " + std::to_string(hint.radius_deg) +
                                                "° needs more than " + std::to_string(max_trial_centres) +
                                                " trial centres at this field size"));

    std::vector<PlanePoint> centres;
    for (std::int64_t j = -q; j <= q; ++j)
        for (std::int64_t i = -q; i <= q; ++i) {
            const double ox = i * step, oy = j * step;
            if (std::hypot(ox, oy) <= hint.radius_deg + 1e-9) centres.push_back({ox, oy});
        }
    const std::vector<TriangleCandidate> candidates =
        search_centres(centres, references.points, image_triangles, field, s, hint.scale_tolerance);
    if (candidates.empty()) return std::unexpected(CoreError::solve("no plausible triangle correspondences found"));

    const double radius = match_radius_px * s;
    const std::size_t verification = std::min<std::size_t>(stars.size(), 60);
    // Hits are counted on the pool; the best is then picked in candidate order.
    std::vector<std::uint32_t> hits(candidates.size());
    platform::parallel_for(candidates.size(), 64, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            std::uint32_t count = 0;
            for (std::size_t k = 0; k < verification; ++k) {
                const auto [X, Y] = candidates[i].affine.apply(stars[k].x, stars[k].y);
                if (references.grid.any_within(references.points, X, Y, radius * radius)) ++count;
            }
            hits[i] = count;
        }
    });
    std::size_t best = 0;
    for (std::size_t i = 1; i < candidates.size(); ++i)
        if (hits[i] > hits[best]) best = i;
    const std::size_t best_hits = hits[best];
    const std::size_t need = std::min<std::size_t>(2 * verification / 3, 6);
    if (best_hits < need)
        return std::unexpected(CoreError::solve("best candidate matched only " + std::to_string(best_hits) + " of " +
                                                std::to_string(verification) + " stars"));
    PixelAffine transform = candidates[best].affine;
    auto fit = fit_tan_sip(transform, stars, references, radius, tangent_plane_wcs({hint.ra, hint.dec}),
                           hint.sip_order, width, height);
    // The best of every candidate verified: each was a chance to match by accident.
    if (fit)
        fit->chance = chance_matches(*fit, transform, stars.size(), references, radius, double(candidates.size()),
                                     hint, width, height);
    return fit;
}

}  // namespace vantu::core
