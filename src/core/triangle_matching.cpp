#include "core/triangle_matching.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "base/total_order.hpp"
#include "core/fit_tan_sip.hpp"
#include "core/tan_sip_fit.hpp"
#include "platform/thread_pool.hpp"

namespace vantu::core {
namespace {

// No sensible hint comes near this: a 5° search on a 0.1° field needs 7,900 centres.
constexpr std::int64_t max_trial_centres = 250'000;

struct TriangleCandidate {
    double score;
    PixelAffine affine;
};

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

std::int32_t ceil_saturating(double value) {
    if (std::isnan(value)) return 0;
    const double up = std::ceil(value);
    if (up >= std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    if (up <= std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(up);
}

// The affine taking the image triangle's vertices A, B, C onto the local triangle's.
PixelAffine affine_between(const Elimination3x3& image, const TriangleDescriptor& local) {
    const auto abc = image.solve({local.a.x, local.b.x, local.c.x});
    const auto def = image.solve({local.a.y, local.b.y, local.c.y});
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

// Local triangles sorted by k1 and split into k2 bands, so a lookup scans only the local
// triangles whose k2 can be within 0.01 of the image triangle's. Bands hold compact keys;
// the descriptors are read only for the matches.
class LocalTriangles {
public:
    struct Ranked {
        TriangleDescriptor triangle;
        std::uint32_t rank;  // position in the k1-sorted list
    };

    explicit LocalTriangles(const std::vector<TriangleDescriptor>& triangles) {
        std::vector<std::pair<std::uint64_t, std::uint32_t>> by_k1(triangles.size());
        for (std::uint32_t i = 0; i < triangles.size(); ++i) by_k1[i] = {base::total_order_key(triangles[i].k1), i};
        std::sort(by_k1.begin(), by_k1.end());  // the index breaks ties: a stable order
        for (std::uint32_t rank = 0; rank < by_k1.size(); ++rank) {
            const TriangleDescriptor& t = triangles[by_k1[rank].second];
            bands_[band_of(t.k2)].push_back({t, rank});
        }
    }

    // Calls visit(triangle) for every triangle with |k1 − k1(image)| ≤ 0.01,
    // |k2 − k2(image)| ≤ 0.01 and a size within the scale tolerance, in the order of the
    // k1-sorted list.
    template <class Visit>
    void for_each_similar(const TriangleDescriptor& image, double s, double scale_tolerance,
                          std::vector<const Ranked*>& scratch, Visit&& visit) const {
        scratch.clear();
        const double low = image.k1 - 0.01, high = image.k1 + 0.01;
        for (int band = band_of(image.k2 - 0.01); band <= band_of(image.k2 + 0.01); ++band) {
            const std::vector<Ranked>& members = bands_[band];
            auto it = std::partition_point(members.begin(), members.end(),
                                           [&](const Ranked& entry) { return entry.triangle.k1 < low; });
            for (; it != members.end() && it->triangle.k1 <= high; ++it) {
                if (std::abs(image.k2 - it->triangle.k2) > 0.01) continue;
                if (std::abs(it->triangle.size / image.size / s - 1.0) > scale_tolerance) continue;
                scratch.push_back(&*it);
            }
        }
        std::sort(scratch.begin(), scratch.end(), [](const Ranked* a, const Ranked* b) { return a->rank < b->rank; });
        for (const Ranked* entry : scratch) visit(entry->triangle);
    }

private:
    static constexpr int band_count = 102;
    // k2 lies in [0.12, 1]; anything else (NaN included) goes to the outer bands.
    static int band_of(double k2) {
        if (!(k2 > 0.0)) return 0;
        if (k2 >= 1.0) return band_count - 1;
        return 1 + static_cast<int>(k2 * 100.0);
    }

    std::array<std::vector<Ranked>, band_count> bands_;  // each in k1 order
};

// The candidates of one trial centre, in the order the walk over image triangles finds them.
std::vector<TriangleCandidate> candidates_at_centre(PlanePoint centre, std::span<const PlanePoint> references,
                                                    std::span<const TriangleDescriptor> image_triangles,
                                                    double field, double s, double scale_tolerance) {
    std::vector<PlanePoint> local;
    for (const PlanePoint& point : references) {
        if (local.size() == 100) break;
        if (std::hypot(point.x - centre.x, point.y - centre.y) <= field) local.push_back(point);
    }
    const LocalTriangles local_triangles(build_triangles(local));
    std::vector<TriangleCandidate> candidates;
    std::vector<const LocalTriangles::Ranked*> scratch;
    for (const TriangleDescriptor& image : image_triangles) {
        // The image side of every linear system of this triangle; singular: no pair solves.
        const auto elimination = Elimination3x3::of(
            {{{image.a.x, image.a.y, 1.0}, {image.b.x, image.b.y, 1.0}, {image.c.x, image.c.y, 1.0}}});
        if (!elimination) continue;
        local_triangles.for_each_similar(image, s, scale_tolerance, scratch, [&](const TriangleDescriptor& match) {
            const PixelAffine affine = affine_between(*elimination, match);
            if (!plausible(affine, s, scale_tolerance)) return;
            candidates.push_back({std::max(std::abs(image.k1 - match.k1), std::abs(image.k2 - match.k2)), affine});
        });
    }
    return candidates;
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

    const std::vector<TriangleDescriptor> image_triangles = build_triangles(spread_stars(stars, width, height));

    const double step = std::max(field, 0.05);
    const std::int64_t q = ceil_saturating(hint.radius_deg / step);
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
    // Centres are independent: search them on the pool, then join their candidates in centre order.
    std::vector<std::vector<TriangleCandidate>> per_centre(centres.size());
    platform::parallel_for(centres.size(), 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t c = begin; c < end; ++c)
            per_centre[c] = candidates_at_centre(centres[c], references.points, image_triangles, field, s,
                                                 hint.scale_tolerance);
    });
    std::vector<TriangleCandidate> candidates;
    for (auto& found : per_centre) candidates.insert(candidates.end(), found.begin(), found.end());
    if (candidates.empty()) return std::unexpected(CoreError::solve("no plausible triangle correspondences found"));
    // The 4000 best by score; equal scores keep the order in which they were found.
    std::vector<std::pair<std::uint64_t, std::uint32_t>> ranked(candidates.size());
    for (std::uint32_t i = 0; i < candidates.size(); ++i) ranked[i] = {base::total_order_key(candidates[i].score), i};
    const std::size_t kept = std::min<std::size_t>(ranked.size(), 4000);
    std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(kept), ranked.end());
    std::vector<TriangleCandidate> best_candidates;
    best_candidates.reserve(kept);
    for (std::size_t i = 0; i < kept; ++i) best_candidates.push_back(candidates[ranked[i].second]);
    candidates = std::move(best_candidates);

    const double radius = 4.0 * s;
    const std::size_t verification = std::min<std::size_t>(stars.size(), 60);
    const TriangleCandidate* best = nullptr;
    std::size_t best_hits = 0;
    for (const TriangleCandidate& candidate : candidates) {
        std::size_t hits = 0;
        for (std::size_t k = 0; k < verification; ++k) {
            const auto [X, Y] = candidate.affine.apply(stars[k].x, stars[k].y);
            if (references.grid.any_within(references.points, X, Y, radius * radius)) ++hits;
        }
        if (best == nullptr || hits > best_hits) {
            best = &candidate;
            best_hits = hits;
        }
    }
    const std::size_t need = std::min<std::size_t>(2 * verification / 3, 6);
    if (best_hits < need)
        return std::unexpected(CoreError::solve("best candidate matched only " + std::to_string(best_hits) + " of " +
                                                std::to_string(verification) + " stars"));
    PixelAffine transform = best->affine;
    return fit_tan_sip(transform, stars, references, radius, tangent_plane_wcs({hint.ra, hint.dec}), hint.sip_order,
                       width, height);
}

}  // namespace vantu::core
