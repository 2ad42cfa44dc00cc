#pragma once

// A star as the detector reports it and the solvers take it. Every star list of the system
// is ordered brightest first.

#include <cstdint>
#include <vector>

namespace vantu::core {

struct Star {
    double x = 0.0;        // column of the centre, 0-indexed pixel centres
    double y = 0.0;        // row of the centre
    double flux = 0.0;     // integrated background-subtracted signal
    float peak = 0.0f;     // largest signal value
    std::uint32_t area = 0;  // pixels in the star's region
};

using StarList = std::vector<Star>;

// Orders by flux descending under the IEEE total order (a NaN with the sign bit clear first,
// one with it set last, +0 before -0); stars of equal flux keep their order.
void sort_stars_by_flux_desc(StarList& stars);

}  // namespace vantu::core
