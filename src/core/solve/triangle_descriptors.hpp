#pragma once

// Triangles of star positions described by their side ratios, the keys of triangle matching.

#include <cmath>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "base/total_order.hpp"
#include "core/solve/cell_grids.hpp"

namespace vantu::core {

// A triangle by its vertices opposite the longest, middle and shortest sides, with
// k1 = middle/longest, k2 = shortest/longest and the longest side's length.
struct TriangleDescriptor {
    PlanePoint a, b, c;
    double k1, k2, size;
};

// Calls visit(a, b, c, k1, k2, longest) for every triple i < j < k, in that order, whose longest
// side is positive and shortest/longest ≥ 0.12; a, b, c are the indices of the vertices
// opposite the longest, middle and shortest sides. `lengths` is scratch for the side lengths.
template <class Visit>
void for_each_triangle(std::span<const PlanePoint> points, std::vector<double>& lengths, Visit&& visit) {
    const std::size_t n = points.size();
    lengths.resize(n * n);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i + 1; j < n; ++j) {
            const double dx = points[i].x - points[j].x, dy = points[i].y - points[j].y;
            lengths[i * n + j] = std::sqrt(dx * dx + dy * dy);
        }
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i + 1; j < n; ++j)
            for (std::size_t k = j + 1; k < n; ++k) {
                const std::uint32_t vertex[3] = {static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j),
                                                 static_cast<std::uint32_t>(k)};
                const double side[3] = {lengths[j * n + k], lengths[i * n + k], lengths[i * n + j]};
                // Rank sides descending; equal lengths keep the smaller side index first.
                int rank[3] = {0, 1, 2};
                for (int a = 1; a < 3; ++a)
                    for (int b = a; b > 0 && base::total_order_less(side[rank[b - 1]], side[rank[b]]); --b)
                        std::swap(rank[b - 1], rank[b]);
                const double longest = side[rank[0]], middle = side[rank[1]], shortest = side[rank[2]];
                if (!(longest > 0.0) || shortest / longest < 0.12) continue;
                visit(vertex[rank[0]], vertex[rank[1]], vertex[rank[2]], middle / longest, shortest / longest, longest);
            }
}

// The triangles of for_each_triangle with their vertex positions.
std::vector<TriangleDescriptor> build_triangles(std::span<const PlanePoint> points);

}  // namespace vantu::core
