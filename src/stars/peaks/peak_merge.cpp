#include "stars/peaks/peak_merge.hpp"

#include <cmath>
#include <numbers>

#include "stars/peaks/radius_grid.hpp"

namespace vantu::stars {

std::vector<PeakStar> merge_peak_candidates(std::vector<PeakStar> stars) {
    std::vector<PeakStar> survivors;
    RadiusGrid grid(32.0, 0.0);
    for (const PeakStar& star : stars) {
        if (grid.covers(star.x, star.y)) continue;
        survivors.push_back(star);
        grid.add(star.x, star.y, 1.5 * std::sqrt(double(star.area) / std::numbers::pi) + 1.0);
    }
    return survivors;
}

}  // namespace vantu::stars
