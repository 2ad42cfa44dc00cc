#include "stars/measure/nearest_neighbours.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "platform/threads/thread_pool.hpp"

namespace vantu::stars {

std::vector<double> nearest_other_distances(std::span<const Centre> points, std::span<const double> own_radii,
                                            std::span<const Centre> others) {
    // Others sorted by row; each point looks outward from its row until the rows alone are
    // farther than the nearest found.
    std::vector<Centre> sorted(others.begin(), others.end());
    std::sort(sorted.begin(), sorted.end(), [](const Centre& a, const Centre& b) { return a.y < b.y; });
    return platform::parallel_map<double>(points.size(), 64, [&](std::size_t i) {
        const Centre p = points[i];
        double best = std::numeric_limits<double>::infinity();
        const auto start = std::lower_bound(sorted.begin(), sorted.end(), p.y,
                                            [](const Centre& c, double y) { return c.y < y; });
        auto consider = [&](const Centre& c) {
            const double distance = std::hypot(c.x - p.x, c.y - p.y);
            if (distance > own_radii[i]) best = std::min(best, distance);
        };
        for (auto it = start; it != sorted.end() && it->y - p.y < best; ++it) consider(*it);
        for (auto it = start; it != sorted.begin() && p.y - std::prev(it)->y < best;) consider(*--it);
        return best;
    });
}

}  // namespace vantu::stars
