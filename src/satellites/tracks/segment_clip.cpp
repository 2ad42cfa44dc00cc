/*
 * Narrows the part of the segment inside the box to a range t0 to t1, one boundary at a time:
 * entering boundaries raise t0, leaving ones lower t1, and an empty range is a miss.
 */
#include "satellites/tracks/segment_clip.hpp"

#include <cmath>

namespace vantu::satellites::tracks {

std::optional<std::array<double, 4>> clip_segment(double x0, double y0, double x1, double y1, const PixelBox& box) {
    const double dx = x1 - x0, dy = y1 - y0;
    double t0 = 0.0, t1 = 1.0;
    const double boundaries[4][2] = {{-dx, x0 - box.left}, {dx, box.right - x0}, {-dy, y0 - box.low}, {dy, box.high - y0}};
    for (const auto& [p, q] : boundaries) {
        // Parallel to this boundary: a negative q puts the whole segment outside.
        if (p == 0.0) {
            if (q < 0.0) return std::nullopt;
            continue;
        }
        // From x = 0 to 10 with left = 2, r = −2 / −10 = 0.2, so the kept part starts at x = 2.
        const double r = q / p;  // a NaN ratio fails both comparisons and changes nothing
        if (p < 0.0 && r > t0) t0 = r;
        if (p > 0.0 && r < t1) t1 = r;
        if (t0 > t1) return std::nullopt;
    }
    return std::array<double, 4>{std::fma(t0, dx, x0), std::fma(t0, dy, y0), std::fma(t1, dx, x0),
                                 std::fma(t1, dy, y0)};
}

}  // namespace vantu::satellites::tracks
