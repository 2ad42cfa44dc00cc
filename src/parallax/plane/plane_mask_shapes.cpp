/*
 * Draws soft plane masks from catalogued shapes, either from outline polygons or from an ellipse
 * whose true extent is measured in the light. Outlines are filled scanline by scanline and then
 * blurred. For ellipses, the median brightness of concentric rings decides whether the object
 * stands out and at which scale it ends, and the mask fades out beyond that edge. Both draw on a
 * grid large enough for the soft border, clipped to the image, and finish by cropping it to the
 * marked pixels.
 */
#include "parallax/plane/plane_mask_shapes.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "parallax/lift/object_ring.hpp"
#include "parallax/plane/mask_box_blur.hpp"
#include "parallax/plane/plane_mask_crop.hpp"
#include "parallax/scene/pixel_box.hpp"
#include "platform/threads/thread_pool.hpp"

namespace vantu::parallax {
namespace {

// Repeated box blurs approach a Gaussian, which gives the filled outline a smooth edge.
constexpr int outline_blur_passes = 3;
constexpr int ring_count = 12;  // scales 0.25 to 3
// Rings from here outward supply the background level and are searched for the edge; the inner
// ones are not.
constexpr int first_outer_ring = 3;  // scale 1.0
// Smallest difference between the innermost ring and the background level, in the units of the
// light, for which a mask is made.
constexpr float least_contrast = 0.02f;
constexpr double fade_end = 1.3;

double ring_scale(int index) { return 0.25 * (index + 1); }

// The crossings of one scanline with every edge of every polygon, ascending.
std::vector<double> scanline_crossings(const std::vector<OutlinePolygon>& polygons, double y) {
    std::vector<double> crossings;
    for (const OutlinePolygon& polygon : polygons)
        for (std::size_t i = 0; i < polygon.size(); ++i) {
            const auto [xa, ya] = polygon[i];
            const auto [xb, yb] = polygon[(i + 1) % polygon.size()];
            // The half-open test counts a vertex lying exactly on the scanline once where the
            // outline passes through, and never or twice where it turns back, so a closed polygon
            // gives an even count. Horizontal edges never pass the test, so `yb - ya` is not 0.
            if ((y >= ya) != (y >= yb)) crossings.push_back(xa + (xb - xa) * (y - ya) / (yb - ya));
        }
    std::sort(crossings.begin(), crossings.end());
    return crossings;
}

// First column at or right of the crossing, limited to the row. Crossings at 2.3 and 7 with x0 = 0
// give 3 and 7, which fills columns 3 to 6.
std::size_t grid_column(double crossing, double x0, std::size_t width) {
    return std::min(base::saturating_cast<std::size_t>(std::ceil(crossing - x0)), width);
}

}  // namespace

std::optional<PlaneMask> outline_plane_mask(const std::vector<OutlinePolygon>& polygons, std::size_t image_width,
                                            std::size_t image_height) {
    double x_min = std::numeric_limits<double>::infinity(), y_min = x_min;
    double x_max = -x_min, y_max = -x_min;
    for (const OutlinePolygon& polygon : polygons)
        for (const auto& [x, y] : polygon) {
            x_min = std::min(x_min, x);
            x_max = std::max(x_max, x);
            y_min = std::min(y_min, y);
            y_max = std::max(y_max, y);
        }
    // Without any vertex the bounds are still infinite, so an empty outline ends here, as does one
    // with an infinite coordinate.
    if (!(std::isfinite(x_min) && std::isfinite(x_max) && std::isfinite(y_min) && std::isfinite(y_max)))
        return std::nullopt;
    // Softness grows with the outline: an extent of 300 gives m = 10, a margin of 22 and a blur
    // radius of 5. Three passes then spread at most 15 pixels, which stays inside the margin.
    const double m = std::max(std::max(x_max - x_min, y_max - y_min) / 30.0, 3.0);
    const double margin = 2.0 * m + 2.0;
    const PixelBox box = clipped_pixel_box(std::floor(x_min - margin), std::floor(y_min - margin),
                                           std::ceil(x_max + margin) + 1.0, std::ceil(y_max + margin) + 1.0,
                                           image_width, image_height);
    if (box.empty()) return std::nullopt;

    const std::size_t width = box.width();
    const double x0 = static_cast<double>(box.x0);
    std::vector<float> grid(width * box.height(), 0.0f);
    platform::parallel_for(box.height(), 16, [&](std::size_t begin, std::size_t end) {
        for (std::size_t row = begin; row < end; ++row) {
            const std::vector<double> crossings =
                scanline_crossings(polygons, static_cast<double>(box.y0 + row));
            float* line = grid.data() + row * width;
            // Filling between pairs of crossings is the even-odd rule over all polygons together,
            // so a polygon inside another cuts a hole.
            for (std::size_t i = 0; i + 1 < crossings.size(); i += 2)
                std::fill(line + grid_column(crossings[i], x0, width), line + grid_column(crossings[i + 1], x0, width),
                          1.0f);
        }
    });
    const auto radius = base::saturating_cast<std::size_t>(std::max(std::round(m * 0.5), 1.0));
    box_blur_mask(grid, width, box.height(), radius, outline_blur_passes);
    return crop_plane_mask(grid, box.x0, box.y0, width, box.height(), image_width, image_height);
}

// A `sign` of -1 negates the profile, so an object darker than its surroundings passes the same
// tests as a bright one.
std::optional<PlaneMask> ellipse_plane_mask(const LightImage& light, const PixelEllipse& ellipse, float sign) {
    std::array<std::optional<float>, ring_count> profile;
    for (int i = 0; i < ring_count; ++i)
        if (auto ring = ring_median_brightness(light, ellipse, ring_scale(i))) profile[i] = sign * *ring;
    if (!profile[0]) return std::nullopt;
    // The background is the lowest ring at scale 1 or beyond; rings without a median are passed
    // over.
    float level = std::numeric_limits<float>::infinity();
    for (int i = first_outer_ring; i < ring_count; ++i)
        if (profile[i]) level = std::min(level, *profile[i]);
    if (!std::isfinite(level)) return std::nullopt;
    const float contrast = *profile[0] - level;
    if (contrast < least_contrast) return std::nullopt;

    double edge = 3.0;
    for (int i = first_outer_ring; i < ring_count; ++i) {
        // Catches a profile that has levelled off above the background: at most half the contrast
        // is left and the next ring drops by no more than 2 percent of it. With a centre of 0.5
        // and a level of 0.1, that means a ring of at most 0.3 and a drop of at most 0.008.
        const bool flattened = i + 1 < ring_count && profile[i] && profile[i + 1] &&
                               *profile[i] - level <= 0.5f * contrast &&
                               *profile[i] - *profile[i + 1] <= 0.02f * contrast;
        // The edge is the first ring that is missing, nearly at the background or flattened. The
        // ring that set the level meets the second test, so the search ends there at the latest.
        if (!profile[i] || *profile[i] - level <= 0.1f * contrast || flattened) {
            edge = ring_scale(i);
            break;
        }
    }

    // Axes below one pixel count as one, which also avoids dividing by zero below.
    const double a = std::max(ellipse.a, 1.0);
    const double b = std::max(ellipse.b, 1.0);
    // The longer axis is used in both directions, so the box holds the fade at any angle. Axes of
    // 20 and 10 with an edge of 1.5 reach 39 pixels.
    const double reach = std::max(std::max(ellipse.a, ellipse.b), 1.0) * (edge * fade_end);
    const PixelBox box = clipped_pixel_box(std::floor(ellipse.x - reach), std::floor(ellipse.y - reach),
                                           std::ceil(ellipse.x + reach) + 1.0, std::ceil(ellipse.y + reach) + 1.0,
                                           light.width, light.height);
    if (box.empty()) return std::nullopt;
    const double c = std::cos(ellipse.angle);
    const double s = std::sin(ellipse.angle);
    const double fade_width = fade_end - 1.0;
    std::vector<float> grid(box.width() * box.height());
    platform::parallel_for(box.height(), 16, [&](std::size_t begin, std::size_t end) {
        for (std::size_t row = begin; row < end; ++row) {
            const double dy = static_cast<double>(box.y0 + row) - ellipse.y;
            for (std::size_t column = 0; column < box.width(); ++column) {
                const double dx = static_cast<double>(box.x0 + column) - ellipse.x;
                // Turns the offset into the ellipse's own axes, in units of their lengths; q is
                // then 1 exactly on the measured edge.
                const double u = (c * dx + s * dy) / a;
                const double v = (c * dy - s * dx) / b;
                const double q = std::sqrt(u * u + v * v) / edge;
                double value = 0.0;
                if (q <= 1.0) {
                    value = 1.0;
                } else if (q < fade_end) {
                    // Smoothstep from 1 at the edge to 0 at 1.3 times it, level at both ends: q =
                    // 1.15 gives t = 0.5 and a value of 0.5.
                    const double t = (fade_end - q) / fade_width;
                    value = t * t * (3.0 - 2.0 * t);
                }
                grid[row * box.width() + column] = static_cast<float>(value);
            }
        }
    });
    return crop_plane_mask(grid, box.x0, box.y0, box.width(), box.height(), light.width, light.height);
}

// Recentres before measuring, since the rings are taken around the ellipse's centre; without a new
// centre there is no mask. The sign of 1 looks for objects brighter than their surroundings.
std::optional<PlaneMask> object_ellipse_mask(const LightImage& light, const PixelEllipse& ellipse) {
    const std::optional<PixelEllipse> recentred = recentre_object_ellipse(light, ellipse);
    if (!recentred) return std::nullopt;
    return ellipse_plane_mask(light, *recentred, 1.0f);
}

}  // namespace vantu::parallax
