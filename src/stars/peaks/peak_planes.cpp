#include "stars/peaks/peak_planes.hpp"

#include <algorithm>
#include <cmath>

#include "platform/thread_pool.hpp"

namespace vantu::stars {
namespace {

constexpr std::size_t rows_per_task = 16;

// (2 * centre + before) + after, quartered.
float binomial3(float before, float centre, float after) { return ((2.0f * centre + before) + after) * 0.25f; }

}  // namespace

PeakPlanes peak_planes(std::span<const std::array<float, 3>> light, std::size_t width, std::size_t height) {
    PeakPlanes planes{std::vector<float>(width * height), std::vector<float>(width * height)};
    std::vector<float> horizontal(width * height);
    float* const l = planes.light.data();
    float* const h = horizontal.data();
    float* const s = planes.smoothed.data();

    platform::parallel_for(height, rows_per_task, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin * width; i < end * width; ++i) {
            const float sum = (light[i][0] + light[i][1]) + light[i][2];
            l[i] = std::isfinite(sum) ? sum : 0.0f;
        }
    });
    platform::parallel_for(height, rows_per_task, [&](std::size_t begin, std::size_t end) {
        for (std::size_t y = begin; y < end; ++y) {
            const float* row = l + y * width;
            for (std::size_t x = 0; x < width; ++x)
                h[y * width + x] = binomial3(row[x == 0 ? 0 : x - 1], row[x], row[std::min(x + 1, width - 1)]);
        }
    });
    platform::parallel_for(height, rows_per_task, [&](std::size_t begin, std::size_t end) {
        for (std::size_t y = begin; y < end; ++y) {
            const float* above = h + (y == 0 ? 0 : y - 1) * width;
            const float* centre = h + y * width;
            const float* below = h + std::min(y + 1, height - 1) * width;
            for (std::size_t x = 0; x < width; ++x) s[y * width + x] = binomial3(above[x], centre[x], below[x]);
        }
    });
    return planes;
}

}  // namespace vantu::stars
