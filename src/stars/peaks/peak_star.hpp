#pragma once

#include <cstdint>

namespace vantu::stars {

// One star of the peak-star detector, in 0-indexed pixel coordinates. Lists of them travel
// brightest first, ordered by `core::sort_stars_by_flux_desc`.
struct PeakStar {
    double x = 0.0;
    double y = 0.0;
    double flux = 0.0;        // background-subtracted light over the last centroid window
    std::uint32_t area = 1;   // pixels of the half-maximum disc
};

}  // namespace vantu::stars
