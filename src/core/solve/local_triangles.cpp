/*
 * Groups the triangles of nearby reference stars by shape and size, so that a lookup reads a few
 * short runs of flat arrays instead of the whole list. A rebuild lists the triangles, counts how
 * many fall into each bucket, turns the counts into start offsets and then copies ratios and sizes
 * into place. Lookups use the same step and class functions as the rebuild, so both must change
 * together.
 */
#include "core/solve/local_triangles.hpp"

#include <algorithm>
#include <bit>
#include <limits>

namespace vantu::core {
namespace {

// The exponent and two leading mantissa bits: increasing with a non-negative size.
std::int64_t size_code(double size) {
    // The shift leaves the exponent above two mantissa bits, so each doubling of size spans four
    // codes.
    return static_cast<std::int64_t>(std::bit_cast<std::uint64_t>(std::max(size, 0.0)) >> 50);
}

}  // namespace

std::pair<double, double> size_window(double image_size, double s, double scale_tolerance) {
    constexpr double infinity = std::numeric_limits<double>::infinity();
    const double expected = image_size * s;
    if (!(expected >= 1e-100 && expected <= 1e100 && image_size >= 1e-100 && image_size <= 1e100 &&
          scale_tolerance <= 1e6))
        return {-infinity, infinity};
    // A tolerance close to 1 or above leaves no useful lower bound, so the window then starts at
    // 0.
    const double least = 1.0 - scale_tolerance >= 1e-6 ? expected * (1.0 - scale_tolerance) * (1.0 - 1e-9) : 0.0;
    return {least, expected * (1.0 + scale_tolerance) * (1.0 + 1e-9)};
}

// Ratios lie in [0.12, 1]; anything else (NaN included) goes to the outer steps.
std::size_t LocalTriangles::ratio_step(double ratio) {
    if (!(ratio > 0.0)) return 0;
    if (ratio >= 1.0) return steps - 1;
    // A ratio of 0.5 gives step 51; steps 0 and 101 are kept for values outside the open interval
    // from 0 to 1.
    return 1 + static_cast<std::size_t>(ratio * 100.0);
}

std::size_t LocalTriangles::size_class(double size) const {
    // Sizes beyond either end share the outermost class, which keeps infinite window bounds valid
    // as bucket indices.
    return static_cast<std::size_t>(std::clamp(size_code(size) - smallest_class_, std::int64_t{0}, size_classes - 1));
}

void LocalTriangles::rebuild(std::span<const PlanePoint> stars, double field) {
    // The longest side is at most 2 · field: the top class ends there.
    smallest_class_ = size_code(2.0 * field) - (size_classes - 1);
    triangles_.clear();
    for_each_triangle(stars, lengths_,
                      [&](std::uint32_t a, std::uint32_t b, std::uint32_t c, double k1, double k2, double size) {
                          triangles_.push_back({k1, k2, size, static_cast<std::uint8_t>(a),
                                                static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(c)});
                      });
    bucket_of_.resize(triangles_.size());
    bucket_start_.assign(bucket_count + 1, 0);
    for (std::size_t i = 0; i < triangles_.size(); ++i) {
        const LocalTriangle& t = triangles_[i];
        bucket_of_[i] = bucket(ratio_step(t.k2), ratio_step(t.k1), size_class(t.size));
        // Counting one slot ahead makes the running sum yield starts: counts 2, 0, 3 become 0, 2,
        // 2, 5.
        ++bucket_start_[bucket_of_[i] + 1];
    }
    for (std::size_t b = 0; b < bucket_count; ++b) bucket_start_[b + 1] += bucket_start_[b];
    k1_.resize(triangles_.size());
    k2_.resize(triangles_.size());
    size_.resize(triangles_.size());
    index_.resize(triangles_.size());
    // The write cursors are a copy because lookups still need the starts unchanged.
    fill_.assign(bucket_start_.begin(), bucket_start_.end() - 1);
    for (std::uint32_t i = 0; i < triangles_.size(); ++i) {
        const std::uint32_t at = fill_[bucket_of_[i]]++;
        k1_[at] = triangles_[i].k1;
        k2_[at] = triangles_[i].k2;
        size_[at] = triangles_[i].size;
        index_[at] = i;
    }
}

}  // namespace vantu::core
