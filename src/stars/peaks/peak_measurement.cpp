#include "stars/peaks/peak_measurement.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace vantu::stars {
namespace {

constexpr int last_half_maximum_radius = 199;
constexpr int centroid_passes = 4;

// The radius just inside the first circle whose median light falls below `level`.
int half_maximum_index(const PlaneView& light, const CircleTable& circles, std::int64_t x, std::int64_t y,
                       float level) {
    for (int radius = 1; radius <= last_half_maximum_radius; ++radius)
        if (circle_median(light, circles, x, y, radius).value_or(0.0f) < level) return radius - 1;
    return last_half_maximum_radius;
}

}  // namespace

MeasuredPeak measure_peak(const PlaneView& light, const CircleTable& circles, const PeakCandidate& candidate) {
    auto cx = std::int64_t(candidate.x), cy = std::int64_t(candidate.y);
    const float background = candidate.background;
    const float level = (candidate.value - background) * 0.5f + background;

    int index = half_maximum_index(light, circles, cx, cy, level);
    double px = double(candidate.x), py = double(candidate.y), flux = 0.0;
    const auto width = std::int64_t(light.width), height = std::int64_t(light.height);
    for (int pass = 0; pass < centroid_passes; ++pass) {
        const std::int64_t w = std::max(index, 2) + 1;  // at least 3
        double sum = 0.0, sum_x = 0.0, sum_y = 0.0;
        for (std::int64_t j = std::max<std::int64_t>(cy - w, 0); j <= std::min(cy + w, height - 1); ++j)
            for (std::int64_t i = std::max<std::int64_t>(cx - w, 0); i <= std::min(cx + w, width - 1); ++i) {
                const double q = std::max(light.samples[std::size_t(j * width + i)] - background, 0.0f);
                sum += q;
                sum_x += q * double(i);
                sum_y += q * double(j);
            }
        if (sum <= 0.0) break;
        px = sum_x / sum;
        py = sum_y / sum;
        flux = sum;
        const auto nx = std::int64_t(std::round(px)), ny = std::int64_t(std::round(py));
        if (nx == cx && ny == cy) break;
        cx = nx;
        cy = ny;
        index = half_maximum_index(light, circles, cx, cy, level);
    }

    const double radius = double(index) + 0.5;
    const auto area = std::max<std::uint32_t>(std::uint32_t(std::round(std::numbers::pi * (radius * radius))), 1);
    return MeasuredPeak{{px, py, flux, area}, std::sqrt(double(area) / std::numbers::pi) + 2.0};
}

}  // namespace vantu::stars
