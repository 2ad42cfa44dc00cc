#pragma once

// The triangles of the reference stars around one trial centre, indexed for lookups by the
// ratios and size of an image triangle.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "core/solve/triangle_descriptors.hpp"

namespace vantu::core {

// A triangle of local reference stars: its vertices by position in the local list.
struct LocalTriangle {
    double k1, k2, size;
    std::uint8_t a, b, c;
};

// A range of sizes holding every size that passes the scale test
// |size / image_size / s − 1| ≤ tolerance, wide enough past rounding that the exact test
// alone decides inside it. Outside moderate magnitudes it is the whole line.
std::pair<double, double> size_window(double image_size, double s, double scale_tolerance);

// Bucketed by k2 band × k1 column (0.01 wide) × size class (a quarter octave), so that a
// lookup reads only the buckets within 0.01 of the image triangle's ratios and near its
// expected size. The ratios and sizes sit in bucket order in flat arrays, the triangles in
// build order.
class LocalTriangles {
public:
    // Rebuilds from at most 255 stars within `field` of a centre, reusing the storage.
    void rebuild(std::span<const PlanePoint> stars, double field);

    const LocalTriangle& operator[](std::uint32_t index) const { return triangles_[index]; }

    // Calls visit(index, k1, k2) for every triangle with |k1 − k1(image)| ≤ 0.01,
    // |k2 − k2(image)| ≤ 0.01 and a size within the scale tolerance, in no particular order.
    template <class Visit>
    void for_each_similar(const TriangleDescriptor& image, double s, double scale_tolerance, Visit&& visit) const {
        const double low = image.k1 - 0.01, high = image.k1 + 0.01;
        const auto [least_size, most_size] = size_window(image.size, s, scale_tolerance);
        const std::size_t first_class = size_class(least_size), last_class = size_class(most_size);
        for (std::size_t band = ratio_step(image.k2 - 0.01); band <= ratio_step(image.k2 + 0.01); ++band)
            for (std::size_t column = ratio_step(low); column <= ratio_step(high); ++column) {
                const std::uint32_t end = bucket_start_[bucket(band, column, last_class) + 1];
                for (std::uint32_t at = bucket_start_[bucket(band, column, first_class)]; at < end; ++at) {
                    if (k1_[at] < low || !(k1_[at] <= high)) continue;
                    if (std::abs(image.k2 - k2_[at]) > 0.01) continue;
                    if (std::abs(size_[at] / image.size / s - 1.0) > scale_tolerance) continue;
                    visit(index_[at], k1_[at], k2_[at]);
                }
            }
    }

private:
    static constexpr std::size_t steps = 102;
    static constexpr std::int64_t size_classes = 32;
    static constexpr std::size_t bucket_count = steps * steps * size_classes;

    static std::size_t ratio_step(double ratio);
    std::size_t size_class(double size) const;
    static std::uint32_t bucket(std::size_t band, std::size_t column, std::size_t size_class) {
        return static_cast<std::uint32_t>((band * steps + column) * size_classes + size_class);
    }

    std::int64_t smallest_class_ = 0;
    std::vector<double> lengths_;
    std::vector<LocalTriangle> triangles_;  // in build order
    std::vector<std::uint32_t> bucket_of_, bucket_start_, fill_;
    std::vector<double> k1_, k2_, size_;  // in bucket order
    std::vector<std::uint32_t> index_;    // into triangles_
};

}  // namespace vantu::core
