#include "stacking/registration/star_position_grid.hpp"

#include <cmath>

#include "base/saturating_cast.hpp"

namespace vantu::stacking {

std::int32_t grid_cell_index(double value, double cell_size) {
    return base::saturating_cast<std::int32_t>(std::floor(value / cell_size));
}

std::uint64_t grid_cell_key(std::int32_t column, std::int32_t row) {
    return (std::uint64_t(std::uint32_t(column)) << 32) | std::uint32_t(row);
}

StarPositionGrid build_star_position_grid(std::span<const core::Star> stars, double cell_size) {
    StarPositionGrid grid;
    grid.cell_size = cell_size;
    for (std::uint64_t i = 0; i < stars.size(); ++i) {
        const auto key = grid_cell_key(grid_cell_index(stars[i].x, cell_size), grid_cell_index(stars[i].y, cell_size));
        grid.cells[key].push_back(i);
    }
    return grid;
}

std::optional<NearestStar> nearest_star_in_grid(const StarPositionGrid& grid, std::span<const core::Star> stars,
                                                double x, double y, double radius) {
    const std::int32_t column = grid_cell_index(x, grid.cell_size);
    const std::int32_t row = grid_cell_index(y, grid.cell_size);
    const double radius_squared = radius * radius;
    std::optional<NearestStar> best;
    for (std::int32_t dy = -1; dy <= 1; ++dy) {
        for (std::int32_t dx = -1; dx <= 1; ++dx) {
            // Neighbouring cells wrap as 32-bit integers do.
            const auto c = std::int32_t(std::uint32_t(column) + std::uint32_t(dx));
            const auto r = std::int32_t(std::uint32_t(row) + std::uint32_t(dy));
            const auto found = grid.cells.find(grid_cell_key(c, r));
            if (found == grid.cells.end()) continue;
            for (const std::uint64_t index : found->second) {
                const double ex = x - stars[index].x, ey = y - stars[index].y;
                const double d2 = ex * ex + ey * ey;
                if (!(d2 <= radius_squared)) continue;
                if (!best || d2 < best->distance_squared || (d2 == best->distance_squared && index < best->index))
                    best = NearestStar{index, d2};
            }
        }
    }
    return best;
}

}  // namespace vantu::stacking
