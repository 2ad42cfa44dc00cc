/*
 * Sorts plane points into square cells, so that a proximity test reads nine cells instead of the
 * whole list, and separately turns point triples into triangle descriptors. Both grids divide a
 * coordinate by the cell size and search the 3 by 3 block around the query, which is complete only
 * for radii up to one cell size. CellGrid keeps indices alone and needs the points again on each
 * search, while PointCellGrid keeps its own copy.
 */
#include "core/cell_grids.hpp"

#include <cmath>
#include <limits>

#include "base/total_order.hpp"

namespace vantu::core {
namespace {

template <class Integer>
Integer clamped(double value) {
    // Converting a double that is not a number or out of range to an integer is undefined, so
    // those cases are settled before the cast. Not-a-number would fail both comparisons below and
    // reach it.
    if (std::isnan(value)) return 0;
    constexpr double low = static_cast<double>(std::numeric_limits<Integer>::min());
    constexpr double high = static_cast<double>(std::numeric_limits<Integer>::max());
    if (value <= low) return std::numeric_limits<Integer>::min();
    // The 64-bit maximum rounds up to 2^63 as a double, which no longer fits the integer; hence >=
    // rather than >.
    if (value >= high) return std::numeric_limits<Integer>::max();
    return static_cast<Integer>(value);
}

// The two coordinates are treated differently, so that swapped pairs such as (1, 2) and (2, 1) do
// not collide by construction.
std::size_t mix(std::uint64_t x, std::uint64_t y) {
    std::uint64_t h = x * 0x9E3779B97F4A7C15ull ^ (y + 0x7F4A7C159E3779B9ull + (x << 6) + (x >> 2));
    h ^= h >> 31;
    return static_cast<std::size_t>(h * 0xBF58476D1CE4E5B9ull);
}

double distance(PlanePoint p, PlanePoint q) {
    const double dx = p.x - q.x, dy = p.y - q.y;
    return std::sqrt(dx * dx + dy * dy);
}

}  // namespace

std::size_t CellKeyHash::operator()(const CellKey32& key) const noexcept {
    return mix(static_cast<std::uint32_t>(key.x), static_cast<std::uint32_t>(key.y));
}
std::size_t CellKeyHash::operator()(const CellKey64& key) const noexcept {
    return mix(static_cast<std::uint64_t>(key.x), static_cast<std::uint64_t>(key.y));
}

// Only indices are stored, so any_within must be given the same points in the same order.
CellGrid::CellGrid(std::span<const PlanePoint> points, double cell_size) : cell_size_(cell_size) {
    for (std::size_t i = 0; i < points.size(); ++i)
        cells_[cell_of(points[i].x, points[i].y)].push_back(static_cast<std::uint32_t>(i));
}

CellKey32 CellGrid::cell_of(double x, double y) const {
    // Truncation makes cell 0 twice as wide as the others: with a cell size of 10, both -7 and 7
    // fall in cell 0, and -12 in cell -1.
    return {clamped<std::int32_t>(std::trunc(x / cell_size_)), clamped<std::int32_t>(std::trunc(y / cell_size_))};
}

// The result views the grid's own storage and is valid only while the grid lives; a cell without
// points gives an empty span.
std::span<const std::uint32_t> CellGrid::cell(CellKey32 key) const {
    const auto found = cells_.find(key);
    if (found == cells_.end()) return {};
    return found->second;
}

// Takes the squared radius, unlike PointCellGrid::any_within. The rim counts as within.
bool CellGrid::any_within(std::span<const PlanePoint> points, double x, double y, double radius_squared) const {
    const CellKey32 centre = cell_of(x, y);
    for (std::int64_t dx = -1; dx <= 1; ++dx)
        for (std::int64_t dy = -1; dy <= 1; ++dy) {
            // The sum is formed in 64 bits and then narrowed, so at the 32-bit edge it wraps to
            // the far side. That can only add candidates, which the distance test still judges.
            const CellKey32 key{static_cast<std::int32_t>(centre.x + dx), static_cast<std::int32_t>(centre.y + dy)};
            for (std::uint32_t index : cell(key)) {
                const double ex = points[index].x - x, ey = points[index].y - y;
                if (ex * ex + ey * ey <= radius_squared) return true;
            }
        }
    return false;
}

PointCellGrid::PointCellGrid(std::span<const PlanePoint> points, double cell_size)
    : points_(points.begin(), points.end()), cell_size_(cell_size) {
    for (std::size_t i = 0; i < points_.size(); ++i)
        cells_[cell_of(points_[i].x, points_[i].y)].push_back(static_cast<std::uint32_t>(i));
}

CellKey64 PointCellGrid::cell_of(double x, double y) const {
    // Rounding down gives cells of equal width across zero: with a cell size of 10, -7 falls in
    // cell -1 and 7 in cell 0.
    return {clamped<std::int64_t>(std::floor(x / cell_size_)), clamped<std::int64_t>(std::floor(y / cell_size_))};
}

bool PointCellGrid::any_within(double x, double y, double radius) const {
    if (points_.empty()) return false;
    const CellKey64 centre = cell_of(x, y);
    const double radius_squared = radius * radius;
    for (std::int64_t dx = -1; dx <= 1; ++dx)
        for (std::int64_t dy = -1; dy <= 1; ++dy) {
            std::int64_t cx, cy;
            // Clamped coordinates can sit at the 64-bit limits, where a neighbour beyond the edge
            // does not exist and is skipped.
            if (__builtin_add_overflow(centre.x, dx, &cx) || __builtin_add_overflow(centre.y, dy, &cy)) continue;
            const auto found = cells_.find(CellKey64{cx, cy});
            if (found == cells_.end()) continue;
            for (std::uint32_t index : found->second) {
                const double ex = points_[index].x - x, ey = points_[index].y - y;
                if (ex * ex + ey * ey <= radius_squared) return true;
            }
        }
    return false;
}

std::vector<TriangleDescriptor> build_triangles(std::span<const PlanePoint> points) {
    std::vector<TriangleDescriptor> triangles;
    build_triangles_into(points, triangles);
    return triangles;
}

// Clearing keeps the vector's capacity, so a caller can reuse one buffer. The work grows with the
// cube of the point count: 20 points make 1140 triples.
void build_triangles_into(std::span<const PlanePoint> points, std::vector<TriangleDescriptor>& triangles) {
    triangles.clear();
    const std::size_t n = points.size();
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i + 1; j < n; ++j)
            for (std::size_t k = j + 1; k < n; ++k) {
                const PlanePoint vertex[3] = {points[i], points[j], points[k]};
                // Side i lies opposite vertex i, so ranking the sides ranks the vertices too.
                const double side[3] = {distance(vertex[1], vertex[2]), distance(vertex[0], vertex[2]),
                                        distance(vertex[0], vertex[1])};
                // Rank sides descending; equal lengths keep the smaller side index first.
                int rank[3] = {0, 1, 2};
                // An insertion sort with a strict comparison, which leaves equal sides in index
                // order.
                for (int a = 1; a < 3; ++a)
                    for (int b = a; b > 0 && base::total_order_less(side[rank[b - 1]], side[rank[b]]); --b)
                        std::swap(rank[b - 1], rank[b]);
                const double longest = side[rank[0]], middle = side[rank[1]], shortest = side[rank[2]];
                // The negated test drops coincident points, and a longest side that is not a
                // number, before the division. Sides 10, 10 and 1 give 0.1 and are dropped as too
                // thin.
                if (!(longest > 0.0) || shortest / longest < 0.12) continue;
                // The vertices go in by their opposite sides, longest first. Sides 3, 4 and 5 give
                // the ratios 0.8 and 0.6, which stay the same when the figure is scaled, and the
                // length 5.
                triangles.push_back({vertex[rank[0]], vertex[rank[1]], vertex[rank[2]], middle / longest,
                                     shortest / longest, longest});
            }
}

}  // namespace vantu::core
