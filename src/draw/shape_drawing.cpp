/*
 * Computes coverage from distances between pixel centres and shapes. A stroke is raised into the
 * caller's mask, while a halo is built in a new mask from a finished one, so strokes must be drawn
 * before their halo is spread. Both keep the larger value where contributions overlap.
 */
#include "draw/shape_drawing.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "base/saturating_cast.hpp"

namespace vantu::draw {

void stroke_segment(CoverageMask& mask, double xa, double ya, double xb, double yb, double width) {
    if (mask.width == 0 || mask.height == 0) return;
    const double h = width / 2.0;
    // Coverage ends h + 0.5 from the segment, so a margin of h + 1 holds every pixel that can be
    // touched. Clipping the box to the mask then meets the precondition of raise.
    const double reach = 1.0 + h;
    const auto pixel = [](double edge) { return base::saturating_cast<std::int64_t>(edge); };
    const std::int64_t left = std::max(pixel(std::floor(std::min(xa, xb) - reach)), mask.x0);
    const std::int64_t right = std::min(pixel(std::ceil(std::max(xa, xb) + reach)), mask.x0 + mask.width - 1);
    const std::int64_t top = std::max(pixel(std::floor(std::min(ya, yb) - reach)), mask.y0);
    const std::int64_t bottom = std::min(pixel(std::ceil(std::max(ya, yb) + reach)), mask.y0 + mask.height - 1);
    const double ex = xb - xa, ey = yb - ya;
    const double length_squared = ex * ex + ey * ey;
    for (std::int64_t py = top; py <= bottom; ++py) {
        for (std::int64_t px = left; px <= right; ++px) {
            const double cx = static_cast<double>(px) + 0.5, cy = static_cast<double>(py) + 0.5;
            double nearest_x = xa, nearest_y = ya;
            // A segment of length 0 would divide by zero below; it keeps (xa, ya) as its nearest
            // point, which makes the dot.
            if (length_squared > 0.0) {
                // The clamp holds the projection between the two ends, which is what rounds the
                // caps.
                const double t = std::clamp(((cx - xa) * ex + (cy - ya) * ey) / length_squared, 0.0, 1.0);
                nearest_x = xa + t * ex;
                nearest_y = ya + t * ey;
            }
            // For width 2, h is 1: a centre 1.2 pixels away gets 1.5 - 1.2 = 0.3, and one within
            // 0.5 gets full coverage.
            const double coverage = (h + 0.5) - std::hypot(cx - nearest_x, cy - nearest_y);
            if (static_cast<float>(coverage) > 0.0f) mask.raise(px, py, static_cast<float>(std::min(coverage, 1.0)));
        }
    }
}

CoverageMask spread_halo(const CoverageMask& mask, double radius) {
    CoverageMask halo = CoverageMask::covering(mask.x0, mask.y0, mask.width, mask.height);
    // Offsets further than the rectangle's longer side cannot land inside it.
    const std::int64_t reach = std::min(base::saturating_cast<std::int64_t>(std::ceil(radius)),
                                        std::int64_t{std::max(mask.width, mask.height)});
    struct Offset {
        std::int64_t dx, dy;
        float weight;
    };
    // Weights depend on the offset alone, so they are worked out once and reused for each covered
    // sample.
    std::vector<Offset> offsets;
    for (std::int64_t dy = -reach; dy <= reach; ++dy)
        for (std::int64_t dx = -reach; dx <= reach; ++dx) {
            // For radius 2, offset (2, 0) weighs 0.5 and (2, 1) about 0.26, while (2, 2) is 2.83
            // away and is left out.
            const auto weight = static_cast<float>(std::clamp(
                radius + 0.5 - std::hypot(static_cast<double>(dx), static_cast<double>(dy)), 0.0, 1.0));
            if (weight > 0.0f) offsets.push_back({dx, dy, weight});
        }
    const std::int64_t width = mask.width, height = mask.height;
    for (std::int64_t row = 0; row < height; ++row)
        for (std::int64_t column = 0; column < width; ++column) {
            const float value = mask.samples[static_cast<std::size_t>(row * width + column)];
            if (!(value > 0.0f)) continue;
            for (const Offset& offset : offsets) {
                const std::int64_t x = column + offset.dx, y = row + offset.dy;
                if (x < 0 || y < 0 || x >= width || y >= height) continue;
                float& sample = halo.samples[static_cast<std::size_t>(y * width + x)];
                // Reads come from mask and writes go to halo, so a spread value is not spread
                // again.
                sample = std::max(sample, offset.weight * value);
            }
        }
    return halo;
}

}  // namespace vantu::draw
