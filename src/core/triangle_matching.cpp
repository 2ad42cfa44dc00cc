#include "core/triangle_matching.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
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
        std::uint64_t k1_key;  // total-order key of k1
        std::uint32_t index;   // position in the built list: breaks k1 ties
    };

    // Refills the bands from `triangles`, reusing their storage. Each band is sorted by
    // (k1 in total order, index): together the bands hold the stable k1 order, without
    // sorting the whole list.
    void rebuild(const std::vector<TriangleDescriptor>& triangles) {
        for (auto& members : members_) members.clear();
        for (std::uint32_t i = 0; i < triangles.size(); ++i) members_[band_of(triangles[i].k2)].push_back(i);
        for (int band = 0; band < band_count; ++band) {
            keys_.clear();
            for (std::uint32_t i : members_[band]) keys_.push_back({base::total_order_key(triangles[i].k1), i});
            std::sort(keys_.begin(), keys_.end());
            bands_[band].clear();
            for (const auto& [key, index] : keys_) bands_[band].push_back({triangles[index], key, index});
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
        std::sort(scratch.begin(), scratch.end(), [](const Ranked* a, const Ranked* b) {
            return a->k1_key != b->k1_key ? a->k1_key < b->k1_key : a->index < b->index;
        });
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
    std::array<std::vector<std::uint32_t>, band_count> members_;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> keys_;
};

// The image triangles with the elimination of their linear systems (none when singular).
struct ImageTriangle {
    TriangleDescriptor triangle;
    std::optional<Elimination3x3> elimination;
};

// Searches trial centres one after another, reusing its buffers: fresh ones for every
// centre would spend most of the time on page faults.
class CentreSearch {
public:
    CentreSearch(std::span<const PlanePoint> references, std::span<const ImageTriangle> image_triangles, double field,
                 double s, double scale_tolerance)
        : references_(references), image_triangles_(image_triangles), field_(field), s_(s),
          scale_tolerance_(scale_tolerance) {}

    // The candidates of one trial centre, in the order the walk over image triangles finds them.
    std::vector<TriangleCandidate> candidates_at(PlanePoint centre) {
        local_.clear();
        for (const PlanePoint& point : references_) {
            if (local_.size() == 100) break;
            if (std::hypot(point.x - centre.x, point.y - centre.y) <= field_) local_.push_back(point);
        }
        build_triangles_into(local_, triangles_);
        local_triangles_.rebuild(triangles_);
        std::vector<TriangleCandidate> candidates;
        for (const ImageTriangle& image : image_triangles_) {
            if (!image.elimination) continue;
            local_triangles_.for_each_similar(image.triangle, s_, scale_tolerance_, scratch_,
                                              [&](const TriangleDescriptor& match) {
                                                  const PixelAffine affine = affine_between(*image.elimination, match);
                                                  if (!plausible(affine, s_, scale_tolerance_)) return;
                                                  candidates.push_back({std::max(std::abs(image.triangle.k1 - match.k1),
                                                                                 std::abs(image.triangle.k2 - match.k2)),
                                                                        affine});
                                              });
        }
        return candidates;
    }

private:
    std::span<const PlanePoint> references_;
    std::span<const ImageTriangle> image_triangles_;
    double field_, s_, scale_tolerance_;
    std::vector<PlanePoint> local_;
    std::vector<TriangleDescriptor> triangles_;
    LocalTriangles local_triangles_;
    std::vector<const LocalTriangles::Ranked*> scratch_;
};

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
    const std::size_t grain = std::max<std::size_t>(1, centres.size() / (4 * platform::worker_count()));
    platform::parallel_for(centres.size(), grain, [&](std::size_t begin, std::size_t end) {
        CentreSearch search(references.points, image_triangles, field, s, hint.scale_tolerance);
        for (std::size_t c = begin; c < end; ++c) per_centre[c] = search.candidates_at(centres[c]);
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
    return fit_tan_sip(transform, stars, references, radius, tangent_plane_wcs({hint.ra, hint.dec}), hint.sip_order,
                       width, height);
}

}  // namespace vantu::core
