/*
 * Smooths a float plane with a five-tap kernel whose taps lie `step` samples apart, one row per
 * call, and subtracts planes with a floor at zero. Both passes end in the same b3 sum, so a sample
 * is rounded alike whether its taps came through the mirror or straight from the row. The row
 * functions keep no state and write only dst_row, while the subtraction splits its own work over
 * the pool.
 */
#include "imgproc/atrous_passes.hpp"

#include <algorithm>
#include <cstdint>

#include "imgproc/border_mode.hpp"
#include "platform/threads/thread_pool.hpp"

namespace vantu::imgproc {
namespace {

constexpr float weights[5] = {0.0625f, 0.25f, 0.375f, 0.25f, 0.0625f};

inline float b3(float t0, float t1, float t2, float t3, float t4) {
    return ((((t0 * weights[0]) + (t1 * weights[1])) + (t2 * weights[2])) + (t3 * weights[3])) + (t4 * weights[4]);
}

}  // namespace

float atrous_mirror_tap(const float* row, std::size_t width, std::size_t x, std::size_t step) {
    float taps[5];
    for (int j = 0; j < 5; ++j) {
        // Signed arithmetic, because x - 2 * step may be negative and would wrap in std::size_t.
        const auto position = static_cast<std::int64_t>(x) + (j - 2) * static_cast<std::int64_t>(step);
        taps[j] = row[border_index(position, width, BorderMode::reflect)];
    }
    return b3(taps[0], taps[1], taps[2], taps[3], taps[4]);
}

// The two rows must not overlap: x still reads src_row[x - 2 * step] after the output there was
// written.
void atrous_horizontal_row(std::size_t step, std::size_t width, const float* src_row, float* dst_row) {
    // Mirrored taps only where they reach past an end; the interior reads the row directly.
    const std::size_t interior_begin = std::min(width, 2 * step);
    // Width 10 and step 2 give a direct loop over x = 4 and 5. At width 8 it is empty, and the
    // last loop continues at 4, where the first stopped.
    const std::size_t interior_end = width > 4 * step ? width - 2 * step : interior_begin;
    for (std::size_t x = 0; x < interior_begin; ++x) dst_row[x] = atrous_mirror_tap(src_row, width, x, step);
    for (std::size_t x = interior_begin; x < interior_end; ++x)
        dst_row[x] = b3(src_row[x - 2 * step], src_row[x - step], src_row[x], src_row[x + step], src_row[x + 2 * step]);
    for (std::size_t x = interior_end; x < width; ++x) dst_row[x] = atrous_mirror_tap(src_row, width, x, step);
}

void atrous_vertical_row(const float* plane, std::size_t width, std::size_t height, std::size_t step,
                         std::size_t y, float* dst_row) {
    const float* rows[5];
    for (int j = 0; j < 5; ++j) {
        const auto position = static_cast<std::int64_t>(y) + (j - 2) * static_cast<std::int64_t>(step);
        rows[j] = plane + border_index(position, height, BorderMode::reflect) * width;
    }
    for (std::size_t x = 0; x < width; ++x) dst_row[x] = b3(rows[0][x], rows[1][x], rows[2][x], rows[3][x], rows[4][x]);
}

void subtract_planes_clamped(const float* image, float* plane, std::size_t length) {
    constexpr std::size_t chunk = 4096;
    // The chunk count rounds up: 5000 samples make two chunks, of 4096 and 904.
    platform::parallel_for((length + chunk - 1) / chunk, 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t c = begin; c < end; ++c)
            for (std::size_t i = c * chunk; i < std::min(length, (c + 1) * chunk); ++i) {
                const float difference = image[i] - plane[i];
                plane[i] = difference > 0.0f ? difference : 0.0f;
            }
    });
}

}  // namespace vantu::imgproc
