/*
 * Measures an ellipse against the light under it, without writing to the image.
 * ring_median_brightness samples points around a scaled copy of the ellipse;
 * recentre_object_ellipse takes such a ring at scale 3 as the background level, moves the centre
 * to the centroid of the light above it and repeats from there, with a new level each pass.
 */
#include "parallax/lift/object_ring.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace vantu::parallax {
namespace {

constexpr double two_pi = 2.0 * std::numbers::pi;
constexpr int recentring_passes = 4;
constexpr double recentring_reach = 1.5;

// Roughly one point per pixel around: 10 gives 62, while 2 gives 12 and is raised to 16. NaN is
// replaced first, since clamp would pass it on and converting it to an integer is undefined.
std::size_t ring_point_count(double semi_axis) {
    const double count = std::trunc(semi_axis * two_pi);
    return static_cast<std::size_t>(std::clamp(std::isnan(count) ? 16.0 : count, 16.0, 2048.0));
}

float brightness(const LightPixel& pixel) { return pixel[0] + pixel[1] + pixel[2]; }

}  // namespace

double elliptical_radius(double x, double y, double centre_x, double centre_y, double a, double b, double angle) {
    const double dx = x - centre_x;
    const double dy = y - centre_y;
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    const double u = (c * dx + s * dy) / a;
    const double v = (c * dy - s * dx) / b;
    return std::sqrt(u * u + v * v);
}

const LightPixel& pixel_at(const LightImage& light, double x, double y) {
    // No bounds check here: a point that passes point_inside_light rounds to a column of at most
    // width - 1, another may index outside the pixels.
    const auto column = static_cast<std::size_t>(std::round(x));
    const auto row = static_cast<std::size_t>(std::round(y));
    return light.pixels[row * light.width + column];
}

std::optional<float> ring_median_brightness(const LightImage& light, const PixelEllipse& ellipse, double scale) {
    const double along = std::max(ellipse.a, 1.0) * scale;
    const double across = std::max(ellipse.b, 1.0) * scale;
    const std::size_t n = ring_point_count(along);
    const double c = std::cos(ellipse.angle);
    const double s = std::sin(ellipse.angle);
    std::vector<float> samples;
    samples.reserve(n);
    for (std::size_t k = 0; k < n; ++k) {
        const double t = (static_cast<double>(k) / static_cast<double>(n)) * two_pi;
        const double x = ellipse.x + along * std::cos(t) * c + across * std::sin(t) * -s;
        const double y = ellipse.y + along * std::cos(t) * s + across * std::sin(t) * c;
        if (point_inside_light(light, x, y)) samples.push_back(brightness(pixel_at(light, x, y)));
    }
    // Integer division: of 16 points at least 5 must be inside.
    if (samples.empty() || samples.size() < n / 3) return std::nullopt;
    // A median keeps a few bright stars on the ring from raising the level. An even count takes
    // the higher middle value: of 16 samples, the ninth smallest.
    const auto middle = samples.begin() + static_cast<std::ptrdiff_t>(samples.size() / 2);
    std::nth_element(samples.begin(), middle, samples.end());
    return *middle;
}

std::optional<PixelEllipse> recentre_object_ellipse(const LightImage& light, const PixelEllipse& ellipse) {
    // Fixed from the given axes; it is both half the width of the search window and the limit on
    // the total shift.
    const double reach = std::fmax(std::fmax(ellipse.a, ellipse.b), 1.0) * recentring_reach;
    const double along = std::fmax(ellipse.a, 1.0);
    const double across = std::fmax(ellipse.b, 1.0);
    const double last_column = static_cast<double>(light.width) - 1.0;
    const double last_row = static_cast<double>(light.height) - 1.0;
    const double c = std::cos(ellipse.angle);
    const double s = std::sin(ellipse.angle);
    PixelEllipse current = ellipse;
    for (int pass = 0; pass < recentring_passes; ++pass) {
        const std::optional<float> level = ring_median_brightness(light, current, 3.0);
        // An unmeasurable ring ends the search with the centre found so far, not with a failure.
        if (!level) return current;
        const double x_first = std::max(0.0, std::floor(current.x - reach));
        const double x_last = std::min(last_column, std::ceil(current.x + reach));
        const double y_first = std::max(0.0, std::floor(current.y - reach));
        const double y_last = std::min(last_row, std::ceil(current.y + reach));
        // Negated so that NaN bounds end here too, before the casts to an unsigned type.
        if (!(x_first <= x_last && y_first <= y_last)) return current;
        double total = 0.0;
        double sum_x = 0.0;
        double sum_y = 0.0;
        for (auto y = static_cast<std::size_t>(y_first); y <= static_cast<std::size_t>(y_last); ++y)
            for (auto x = static_cast<std::size_t>(x_first); x <= static_cast<std::size_t>(x_last); ++x) {
                const double px = static_cast<double>(x);
                const double py = static_cast<double>(y);
                const double dx = px - current.x;
                const double dy = py - current.y;
                const double u = (c * dx + s * dy) / along;
                const double v = (c * dy - s * dx) / across;
                if (std::sqrt(u * u + v * v) > recentring_reach) continue;
                // Pixels below the level count as 0; negative weights could push the centroid off
                // the object.
                const float weight = std::max(0.0f, brightness(light.pixels[y * light.width + x]) - *level);
                total += weight;
                sum_x += weight * px;
                sum_y += weight * py;
            }
        if (!(total > 0.0)) return current;
        const double new_x = sum_x / total;
        const double new_y = sum_y / total;
        // Measured from the given centre, not the last one, so small steps cannot add up to a
        // large drift.
        if (std::hypot(new_x - ellipse.x, new_y - ellipse.y) > reach) return std::nullopt;
        const double moved = std::hypot(new_x - current.x, new_y - current.y);
        current.x = new_x;
        current.y = new_y;
        if (moved < 0.5) return current;
    }
    return current;
}

}  // namespace vantu::parallax
