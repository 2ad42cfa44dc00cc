/*
 * Shrinks light images by averaging blocks of up to 2 × 2 pixels and stacks the results into level
 * buffers. The averaging itself is done in halve_light_rows, which mixes inner pixels as
 * four-float vectors and the right edge one channel at a time. Planes and scene layers share one
 * loop that spreads each halving over the pool and differ in when it stops; sprites have their own
 * loop.
 */
#include "parallax/light/light_halving.hpp"

#include <algorithm>
#include <utility>

#include "platform/threads/thread_pool.hpp"

namespace vantu::parallax {

namespace {

#include "parallax/light/pixel_quad_body.inl"

// The four floats of `quad` at `to`.
void store_quad(float* to, f32x4 quad) { __builtin_memcpy(to, &quad, sizeof quad); }

// Rounding up keeps an odd last row or column: 5 becomes 3, and 1 stays 1. The pixels are
// uninitialised until halve_rows fills them.
LightImage halved_size(const LightImage& level) {
    LightImage half;
    half.width = (level.width + 1) / 2;
    half.height = (level.height + 1) / 2;
    half.pixels.resize(half.width * half.height);
    return half;
}

void halve_rows(const LightImage& level, LightImage& half, std::size_t begin, std::size_t end) {
    // begin and end count output rows. With 5 input rows, output rows 0 to 2 read input rows 0 to
    // 4 and stop there; starting at 2 * begin keeps the same row pairs however the work is split.
    const std::size_t last = std::min(2 * end, level.height);
    if (2 * begin >= last) return;
    halve_light_rows(level.pixels.data() + 2 * begin * level.width, level.width, last - 2 * begin,
                     half.pixels.data() + begin * half.width);
}

}  // namespace

void halve_light_rows(const LightPixel* rows, std::size_t width, std::size_t row_count, LightPixel* out) {
    const std::size_t half_width = (width + 1) / 2;
    // Pixels whose right child is not its row's last pixel are mixed as quads: every read stays
    // inside the row, and each store's fourth float is the next pixel's, written after it.
    const std::size_t quad_pixels = width > 0 ? (width - 1) / 2 : 0;
    for (std::size_t y = 0; 2 * y < row_count; ++y) {
        const std::size_t y0 = 2 * y;
        const bool has_row_below = y0 + 1 < row_count;
        const float* const top_row = reinterpret_cast<const float*>(rows + y0 * width);
        // With an odd row count the last pass has no row below, and this pointer is then not read.
        const float* const bottom_row = top_row + 3 * width;
        float* const out_row = reinterpret_cast<float*>(out + y * half_width);
        if (has_row_below)
            for (std::size_t x = 0; x < quad_pixels; ++x) {
                const float* const top = top_row + 6 * x;
                const float* const bottom = bottom_row + 6 * x;
                const f32x4 sum = pixel_quad(top) + pixel_quad(top + 3) + pixel_quad(bottom) + pixel_quad(bottom + 3);
                store_quad(out_row + 3 * x, sum / 4.0f);
            }
        else
            for (std::size_t x = 0; x < quad_pixels; ++x) {
                const float* const top = top_row + 6 * x;
                store_quad(out_row + 3 * x, (pixel_quad(top) + pixel_quad(top + 3)) / 2.0f);
            }
        // Handles the last output column: width 5 leaves x = 2 with one child column, width 6
        // leaves x = 2 with two.
        for (std::size_t x = quad_pixels; x < half_width; ++x) {
            const std::size_t x0 = 2 * x;
            const bool has_column_right = x0 + 1 < width;
            const LightPixel* top = rows + y0 * width + x0;
            LightPixel sum = top[0];
            // Counts the children present, 1, 2 or 4, so that edge pixels are not darkened.
            float count = 1.0f;
            if (has_column_right) {
                for (int c = 0; c < 3; ++c) sum[c] += top[1][c];
                count += 1.0f;
            }
            if (has_row_below) {
                const LightPixel* bottom = top + width;
                for (int c = 0; c < 3; ++c) sum[c] += bottom[0][c];
                if (has_column_right)
                    for (int c = 0; c < 3; ++c) sum[c] += bottom[1][c];
                count += has_column_right ? 2.0f : 1.0f;
            }
            for (int c = 0; c < 3; ++c) sum[c] /= count;
            out[y * half_width + x] = sum;
        }
    }
}

LightImage halve_light_image(const LightImage& level) {
    LightImage half = halved_size(level);
    // About 8192 output pixels a piece: width 960 gives 8 rows. The inner max avoids dividing by
    // zero for an empty image.
    const std::size_t row_grain = std::max<std::size_t>(1, 8192 / std::max<std::size_t>(half.width, 1));
    platform::parallel_for(half.height, row_grain,
                           [&](std::size_t begin, std::size_t end) { halve_rows(level, half, begin, end); });
    return half;
}

LayerBuffer build_sprite_levels(const LightImage& sprite) {
    LayerBuffer levels;
    const LightImage* last = &sprite;
    while (last->width > 1 || last->height > 1) {
        LightImage half = halved_size(*last);
        halve_rows(*last, half, 0, half.height);
        levels.push_back(std::move(half));
        // push_back may move the levels, so the pointer is taken anew each time.
        last = &levels.back();
    }
    return levels;
}

namespace {

// The rule is asked about the newest level before each halving, so level 0 is kept whatever its
// size.
template <class KeepHalving>
LayerBuffer build_levels(LightImage level0, KeepHalving keep_halving) {
    LayerBuffer levels;
    levels.push_back(std::move(level0));
    while (keep_halving(levels.back())) levels.push_back(halve_light_image(levels.back()));
    return levels;
}

}  // namespace

LayerBuffer build_plane_levels(LightImage level0) {
    // An empty level 0 stays a one-level buffer.
    if (level0.width == 0 || level0.height == 0) return build_levels(std::move(level0), [](const LightImage&) { return false; });
    return build_levels(std::move(level0), [](const LightImage& last) { return last.width > 1 || last.height > 1; });
}

LayerBuffer build_scene_layer_levels(LightImage level0) {
    // Stops once either side is 64 or less: 200 × 100 gives 100 × 50 and ends there.
    return build_levels(std::move(level0), [](const LightImage& last) { return last.width > 64 && last.height > 64; });
}

}  // namespace vantu::parallax
