#include "stars/peaks/radius_grid.hpp"

#include <algorithm>
#include <cmath>

#include "base/saturating_cast.hpp"

namespace vantu::stars {

std::int64_t RadiusGrid::cell(double coordinate) const {
    return base::saturating_cast<std::int64_t>(std::floor(coordinate / cell_size_));
}

std::uint64_t RadiusGrid::key(std::int64_t cx, std::int64_t cy) {
    return (std::uint64_t(cx) << 32) ^ std::uint64_t(cy);
}

void RadiusGrid::add(double x, double y, double radius) {
    cells_[key(cell(x), cell(y))].push_back({x, y, radius});
    reach_ = std::max(reach_, radius);
}

bool RadiusGrid::covers(double x, double y) const {
    const auto range = std::int64_t(std::ceil(reach_ / cell_size_));
    const std::int64_t cx = cell(x), cy = cell(y);
    for (std::int64_t gy = cy - range; gy <= cy + range; ++gy)
        for (std::int64_t gx = cx - range; gx <= cx + range; ++gx) {
            const auto found = cells_.find(key(gx, gy));
            if (found == cells_.end()) continue;
            for (const Entry& entry : found->second)
                if (std::hypot(entry.x - x, entry.y - y) <= entry.radius) return true;
        }
    return false;
}

}  // namespace vantu::stars
