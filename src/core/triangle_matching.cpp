#include "core/triangle_matching.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/saturating_cast.hpp"
#include "base/total_order.hpp"
#include "core/fit_tan_sip.hpp"
#include "core/tan_sip_fit.hpp"
#include "core/triangle_descriptors.hpp"
#include "platform/thread_pool.hpp"

namespace vantu::core {
namespace {

// No sensible hint comes near this: a 5° search on a 0.1° field needs 7,900 centres.
constexpr std::int64_t max_trial_centres = 250'000;

// Candidates rank by score, then in the order the search finds them: by trial centre, image
// triangle, then local triangle in k1 order (ties by build order).
struct CandidateRank {
    std::uint64_t score_key;
    std::uint32_t centre, image;
    std::uint64_t k1_key;
    std::uint32_t local;
    friend auto operator<=>(const CandidateRank&, const CandidateRank&) = default;
};

struct TriangleCandidate {
    CandidateRank rank;
    PixelAffine affine;
};

constexpr std::size_t kept_candidates = 4000;

// The best `kept_candidates` candidates offered to it, as a max-heap on rank. A candidate is
// asked for only once admits() says it could stay, so most are never built.
class BestCandidates {
public:
    bool admits(const CandidateRank& rank) const {
        return heap_.size() < kept_candidates || rank < heap_.front().rank;
    }
    void add(const TriangleCandidate& candidate) {
        const auto by_rank = [](const TriangleCandidate& a, const TriangleCandidate& b) { return a.rank < b.rank; };
        if (heap_.size() == kept_candidates) {
            std::pop_heap(heap_.begin(), heap_.end(), by_rank);
            heap_.pop_back();
        }
        heap_.push_back(candidate);
        std::push_heap(heap_.begin(), heap_.end(), by_rank);
    }
    const std::vector<TriangleCandidate>& held() const { return heap_; }

private:
    std::vector<TriangleCandidate> heap_;
};

// The candidates of every part of the search; the best of them are the best overall.
class CandidateCollector {
public:
    void add(const BestCandidates& best) {
        const std::lock_guard lock(mutex_);
        all_.insert(all_.end(), best.held().begin(), best.held().end());
    }
    // The best by rank, best first.
    std::vector<TriangleCandidate> best() && {
        const std::size_t kept = std::min(all_.size(), kept_candidates);
        std::partial_sort(all_.begin(), all_.begin() + static_cast<std::ptrdiff_t>(kept), all_.end(),
                          [](const TriangleCandidate& a, const TriangleCandidate& b) { return a.rank < b.rank; });
        all_.resize(kept);
        return std::move(all_);
    }

private:
    std::mutex mutex_;
    std::vector<TriangleCandidate> all_;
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

// A triangle of local reference stars: its vertices by position in the local list.
struct LocalTriangle {
    double k1, k2, size;
    std::uint8_t a, b, c;
};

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

// The triangles of the local reference stars, bucketed on a grid of k2 bands × k1 columns
// (0.01 wide) so that a lookup scans only the buckets within 0.01 of the image triangle's
// ratios. The ratios sit in bucket order in flat arrays, the triangles in build order.
class LocalTriangles {
public:
    // Rebuilds from at most 255 stars, reusing the storage.
    void rebuild(std::span<const PlanePoint> stars) {
        triangles_.clear();
        for_each_triangle(stars, lengths_,
                          [&](std::uint32_t a, std::uint32_t b, std::uint32_t c, double k1, double k2, double size) {
                              triangles_.push_back({k1, k2, size, static_cast<std::uint8_t>(a),
                                                    static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(c)});
                          });
        bucket_of_.resize(triangles_.size());
        bucket_start_.assign(bucket_count + 1, 0);
        for (std::size_t i = 0; i < triangles_.size(); ++i) {
            bucket_of_[i] = bucket(ratio_step(triangles_[i].k2), ratio_step(triangles_[i].k1));
            ++bucket_start_[bucket_of_[i] + 1];
        }
        for (std::size_t b = 0; b < bucket_count; ++b) bucket_start_[b + 1] += bucket_start_[b];
        k1_.resize(triangles_.size());
        k2_.resize(triangles_.size());
        size_.resize(triangles_.size());
        index_.resize(triangles_.size());
        fill_.assign(bucket_start_.begin(), bucket_start_.end() - 1);
        for (std::uint32_t i = 0; i < triangles_.size(); ++i) {
            const std::uint32_t at = fill_[bucket_of_[i]]++;
            k1_[at] = triangles_[i].k1;
            k2_[at] = triangles_[i].k2;
            size_[at] = triangles_[i].size;
            index_[at] = i;
        }
    }

    const LocalTriangle& operator[](std::uint32_t index) const { return triangles_[index]; }

    // Calls visit(index) for every triangle with |k1 − k1(image)| ≤ 0.01, |k2 − k2(image)| ≤ 0.01
    // and a size within the scale tolerance, in no particular order.
    template <class Visit>
    void for_each_similar(const TriangleDescriptor& image, double s, double scale_tolerance, Visit&& visit) const {
        const double low = image.k1 - 0.01, high = image.k1 + 0.01;
        const std::size_t first_column = ratio_step(low), last_column = ratio_step(high);
        for (std::size_t band = ratio_step(image.k2 - 0.01); band <= ratio_step(image.k2 + 0.01); ++band) {
            const std::uint32_t end = bucket_start_[bucket(band, last_column) + 1];
            for (std::uint32_t at = bucket_start_[bucket(band, first_column)]; at < end; ++at) {
                if (k1_[at] < low || !(k1_[at] <= high)) continue;
                if (std::abs(image.k2 - k2_[at]) > 0.01) continue;
                if (std::abs(size_[at] / image.size / s - 1.0) > scale_tolerance) continue;
                visit(index_[at]);
            }
        }
    }

private:
    static constexpr std::size_t steps = 102;
    static constexpr std::size_t bucket_count = steps * steps;
    // Ratios lie in [0.12, 1]; anything else (NaN included) goes to the outer steps.
    static std::size_t ratio_step(double ratio) {
        if (!(ratio > 0.0)) return 0;
        if (ratio >= 1.0) return steps - 1;
        return 1 + static_cast<std::size_t>(ratio * 100.0);
    }
    static std::uint32_t bucket(std::size_t band, std::size_t column) {
        return static_cast<std::uint32_t>(band * steps + column);
    }

    std::vector<double> lengths_;
    std::vector<LocalTriangle> triangles_;
    std::vector<std::uint32_t> bucket_of_, bucket_start_, fill_;
    std::vector<double> k1_, k2_, size_;  // in bucket order
    std::vector<std::uint32_t> index_;    // into triangles_
};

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
        local_triangles_.rebuild(local_);
    }

    // Offers the plausible correspondences of image triangles [first, end) to `best`.
    void scan(std::uint32_t centre, std::size_t first, std::size_t end, BestCandidates& best) const {
        for (std::size_t i = first; i < end; ++i) {
            const ImageTriangle& image = image_triangles_[i];
            if (!image.elimination) continue;
            local_triangles_.for_each_similar(image.triangle, s_, scale_tolerance_, [&](std::uint32_t index) {
                const LocalTriangle& match = local_triangles_[index];
                const double score =
                    std::max(std::abs(image.triangle.k1 - match.k1), std::abs(image.triangle.k2 - match.k2));
                const CandidateRank rank{base::total_order_key(score), centre, static_cast<std::uint32_t>(i),
                                         base::total_order_key(match.k1), index};
                if (!best.admits(rank)) return;
                const PixelAffine affine = affine_between(*image.elimination, local_, match);
                if (plausible(affine, s_, scale_tolerance_)) best.add({rank, affine});
            });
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
            BestCandidates best;
            for (std::size_t c = begin; c < end; ++c) {
                search.move_to(centres[c]);
                search.scan(static_cast<std::uint32_t>(c), 0, image_triangles.size(), best);
            }
            collector.add(best);
        });
    } else {
        CentreSearch search(references, image_triangles, field, s, scale_tolerance);
        const std::size_t grain = std::max<std::size_t>(1, image_triangles.size() / (4 * workers));
        for (std::size_t c = 0; c < centres.size(); ++c) {
            search.move_to(centres[c]);
            platform::parallel_for(image_triangles.size(), grain, [&](std::size_t begin, std::size_t end) {
                BestCandidates best;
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
