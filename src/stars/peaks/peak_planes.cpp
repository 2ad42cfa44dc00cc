/*
 * Turns RGB pixels into a summed light plane and a blurred copy of it, in two parallel passes over
 * blocks of rows. The passes cannot be joined, because smoothing a block also reads the light rows
 * just above and below it. Each task writes only its own rows of the output.
 */
#include "stars/peaks/peak_planes.hpp"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "platform/threads/thread_pool.hpp"

namespace vantu::stars {
namespace {

constexpr std::size_t rows_per_task = 16;

base::Buffer<float> plane(std::size_t count) {
    auto buffer = base::Buffer<float>::allocate(count);
    if (!buffer) throw std::bad_alloc();
    return std::move(*buffer);
}

// (2 * centre + before) + after, quartered.
float binomial3(float before, float centre, float after) { return ((2.0f * centre + before) + after) * 0.25f; }

void horizontal_pass(const float* row, float* out, std::size_t width) {
    // At either end the missing neighbour is replaced by the edge pixel itself, so the weights
    // still sum to 1.
    for (std::size_t x = 0; x < width; ++x)
        out[x] = binomial3(row[x == 0 ? 0 : x - 1], row[x], row[std::min(x + 1, width - 1)]);
}

}  // namespace

PeakPlanes peak_planes(std::span<const std::array<float, 3>> light, std::size_t width, std::size_t height) {
    PeakPlanes planes{plane(width * height), plane(width * height)};
    float* const l = planes.light.data();
    float* const s = planes.smoothed.data();

    platform::parallel_for(height, rows_per_task, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin * width; i < end * width; ++i) {
            const float sum = (light[i][0] + light[i][1]) + light[i][2];
            // One NaN or infinite channel zeroes the whole pixel, which keeps it from spreading
            // into its neighbours through the smoothing.
            l[i] = std::isfinite(sum) ? sum : 0.0f;
        }
    });
    // Each task smooths its rows from the horizontal passes of those rows and their two
    // neighbours, held in a ring of three rows.
    platform::parallel_for(height, rows_per_task, [&](std::size_t begin, std::size_t end) {
        std::vector<float> ring(3 * width);
        // Row y sits in slot y % 3, so three consecutive rows never collide: rows 15, 16 and 17
        // use slots 0, 1 and 2.
        auto horizontal = [&](std::size_t y) { return ring.data() + (y % 3) * width; };
        const std::size_t first = begin == 0 ? 0 : begin - 1;
        // Primes the ring with the row above the task and its first row, since the main loop only
        // adds the row below.
        for (std::size_t y = first; y < begin + 1 && y < height; ++y) horizontal_pass(l + y * width, horizontal(y), width);
        for (std::size_t y = begin; y < end; ++y) {
            // This overwrites the slot of row y - 2, which is no longer needed.
            if (y + 1 < height) horizontal_pass(l + (y + 1) * width, horizontal(y + 1), width);
            const float* above = horizontal(y == 0 ? 0 : y - 1);
            const float* centre = horizontal(y);
            const float* below = horizontal(std::min(y + 1, height - 1));
            for (std::size_t x = 0; x < width; ++x) s[y * width + x] = binomial3(above[x], centre[x], below[x]);
        }
    });
    return planes;
}

}  // namespace vantu::stars
