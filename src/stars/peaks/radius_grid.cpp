/*
 * Files circles under the cell of their centre and answers whether a point falls inside one of
 * them. Adding and searching share one clamped mapping from coordinates to cells. Adding also
 * raises the reach that sets how many cells a search visits, so a single large circle widens all
 * later searches.
 */
#include "stars/peaks/radius_grid.hpp"

#include <algorithm>
#include <cmath>

#include "base/saturating_cast.hpp"

namespace vantu::stars {
namespace {

std::int64_t cells_covering(double extent, double cell_size) {
    const auto cells = base::saturating_cast<std::int64_t>(std::ceil(extent / cell_size));
    // At least one cell, so that an empty box can still store points and the clamp in cell() has a
    // valid range.
    return std::clamp<std::int64_t>(cells, 1, RadiusGrid::most_cells_per_side);
}

}  // namespace

RadiusGrid::RadiusGrid(double cell_size, double initial_reach, double width, double height)
    : cell_size_(cell_size),
      reach_(initial_reach),
      columns_(cells_covering(width, cell_size)),
      rows_(cells_covering(height, cell_size)),
      cells_(std::size_t(columns_ * rows_)) {}

std::int64_t RadiusGrid::cell(double coordinate, std::int64_t cells) const {
    return std::clamp<std::int64_t>(base::saturating_cast<std::int64_t>(std::floor(coordinate / cell_size_)), 0,
                                    cells - 1);
}

void RadiusGrid::add(double x, double y, double radius) {
    cells_[std::size_t(cell(y, rows_) * columns_ + cell(x, columns_))].push_back({x, y, radius});
    reach_ = std::max(reach_, radius);
}

bool RadiusGrid::covers(double x, double y) const {
    // Rounded up so that no cell within reach is missed: cells of 64 and a reach of 70 give 2
    // cells each way.
    const auto range = base::saturating_cast<std::int64_t>(std::ceil(reach_ / cell_size_));
    const std::int64_t cx = cell(x, columns_), cy = cell(y, rows_);
    const std::int64_t last_row = std::min(cy + range, rows_ - 1), last_column = std::min(cx + range, columns_ - 1);
    for (std::int64_t gy = std::max<std::int64_t>(cy - range, 0); gy <= last_row; ++gy)
        for (std::int64_t gx = std::max<std::int64_t>(cx - range, 0); gx <= last_column; ++gx)
            for (const Entry& entry : cells_[std::size_t(gy * columns_ + gx)]) {
                const double dx = entry.x - x, dy = entry.y - y;
                // The hypotenuse is never shorter than either side: most entries end here.
                if (std::fabs(dx) > entry.radius || std::fabs(dy) > entry.radius) continue;
                // The rim counts as covered; a NaN distance compares false and covers nothing.
                if (std::hypot(dx, dy) <= entry.radius) return true;
            }
    return false;
}

}  // namespace vantu::stars
