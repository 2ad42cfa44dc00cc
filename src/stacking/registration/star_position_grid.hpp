#pragma once

// Stars hashed into square cells, so the nearest star to a position is found by looking at
// the 3 x 3 cells around it, never by a scan of all stars. Built once, then only read: one flat
// open-addressed table, since matching looks cells up millions of times per frame.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/star.hpp"

namespace vantu::stacking {

struct StarPositionGrid {
    // The stars of one occupied cell: members[begin, end), ascending; an empty slot has none.
    struct Cell {
        std::uint64_t key = 0;  // (column, row) packed by `grid_cell_key`
        std::size_t begin = 0;
        std::size_t end = 0;
    };

    double cell_size = 1.0;
    std::vector<Cell> slots;  // a power of two of them, at most half occupied; probed linearly
    std::vector<std::uint64_t> members;

    // The star indices of the cell with this key, ascending; empty when it holds none.
    std::span<const std::uint64_t> stars_in(std::uint64_t key) const;
};

// Column and row of a coordinate: floor(v / cell_size) saturated to 32 bits, NaN giving 0.
std::int32_t grid_cell_index(double value, double cell_size);
std::uint64_t grid_cell_key(std::int32_t column, std::int32_t row);

StarPositionGrid build_star_position_grid(std::span<const core::Star> stars, double cell_size);

struct NearestStar {
    std::uint64_t index;
    double distance_squared;
};

// The star of `grid` (built over `stars`) nearest (x, y) within `radius`, the smaller index
// on equal distances; none when no star is that close.
std::optional<NearestStar> nearest_star_in_grid(const StarPositionGrid& grid, std::span<const core::Star> stars,
                                                double x, double y, double radius);

}  // namespace vantu::stacking
