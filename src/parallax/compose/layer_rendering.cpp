#include <algorithm>
#include <atomic>
#include <cmath>

#include "base/saturating_cast.hpp"
#include "parallax/compose/compose_kernels.hpp"
#include "parallax/compose/composite_frame.hpp"
#include "platform/threads/thread_pool.hpp"

namespace vantu::parallax {
namespace {

constexpr double one_plus_half_ulp = 1.0000000596046448;  // 1 + 2^-24

// floor (or ceil + 1) of a frame coordinate as a pixel bound in [0, side].
std::size_t frame_bound(double value, std::size_t side) {
    const auto index = base::saturating_cast<std::int64_t>(value);
    if (index <= 0) return 0;
    return std::min(static_cast<std::size_t>(index), side);
}

void clear_pixels(LightPixel* pixels, std::size_t count) {
    std::fill(pixels, pixels + count, LightPixel{0.0f, 0.0f, 0.0f});
}

// Clears the pixels of frame rows [first, last), which start at `pixels`, that lie outside
// the job's columns or outside its rows [y_begin, y_end).
void clear_outside_layer(LightPixel* pixels, std::size_t width, std::size_t first, std::size_t last,
                         std::size_t y_begin, std::size_t y_end, const LayerRowJob& job) {
    clear_pixels(pixels, (y_begin - first) * width);
    for (std::size_t y = y_begin; y < y_end; ++y) {
        LightPixel* const row = pixels + (y - first) * width;
        clear_pixels(row, job.c0);
        clear_pixels(row + job.c1, width - job.c1);
    }
    clear_pixels(pixels + (y_end - first) * width, (last - y_end) * width);
}

}  // namespace

std::optional<LayerRows> render_layer(std::size_t width, std::size_t height, const LayerJob& job,
                                      const FrameCamera& camera, bool blend_mip_levels, LayerDust& dust) {
    const std::optional<PlaneMapping> mapping = map_plane_to_frame(camera, job.distance);
    if (!mapping) return std::nullopt;
    const LayerDust* dust_used = nullptr;
    if (job.dust != nullptr)
        if (const std::optional<PlaneMapping> dust_mapping = map_plane_to_frame(camera, job.dust_distance)) {
            dust = {job.dust, *dust_mapping};
            dust_used = &dust;
        }

    const LayerBuffer& levels = *job.levels;
    LayerRowJob row_job;
    row_job.mapping = *mapping;
    row_job.x0 = static_cast<double>(job.x0);
    row_job.y0 = static_cast<double>(job.y0);
    row_job.opacity = job.opacity;
    row_job.dust = dust_used;
    row_job.occluders = job.occluders.data();
    row_job.occluder_count = job.occluders.size();

    // The level whose texels are about a frame pixel wide.
    const double g = std::hypot(mapping->step_x[0], mapping->step_x[1]);
    std::size_t level = 0;
    float blend = 0.0f;
    float log2_g = 0.0f;
    if (g > one_plus_half_ulp) {
        log2_g = std::log2(static_cast<float>(g));
        const float floored = std::floor(log2_g);
        level = floored > 0.0f ? std::min(base::saturating_cast<std::size_t>(floored), levels.size() - 1) : 0;
        if (blend_mip_levels && level + 1 < levels.size())
            blend = std::clamp(log2_g - static_cast<float>(level), 0.0f, 1.0f);
    }
    row_job.level_a = &levels[level];
    row_job.scale_a = std::ldexp(1.0f, static_cast<int>(level));
    if (blend > 0.0f) {
        row_job.level_b = &levels[level + 1];
        row_job.scale_b = std::ldexp(1.0f, static_cast<int>(level + 1));
        row_job.blend = blend;
    }

    // The footprint: the layer grown by 1.5 pixels low and 0.5 high, projected into the frame.
    const double x_low = row_job.x0 - 1.5, y_low = row_job.y0 - 1.5;
    const double x_high = row_job.x0 + static_cast<double>(levels.front().width) + 0.5;
    const double y_high = row_job.y0 + static_cast<double>(levels.front().height) + 0.5;
    double min_x = INFINITY, max_x = -INFINITY, min_y = INFINITY, max_y = -INFINITY;
    for (const Point2 corner : {Point2{x_low, y_low}, Point2{x_high, y_low}, Point2{x_low, y_high}, Point2{x_high, y_high}}) {
        const Point2 f = image_to_frame(camera, job.distance, corner);
        min_x = std::min(min_x, f[0]);
        max_x = std::max(max_x, f[0]);
        min_y = std::min(min_y, f[1]);
        max_y = std::max(max_y, f[1]);
    }
    row_job.c0 = frame_bound(std::floor(min_x), width);
    row_job.c1 = frame_bound(std::ceil(max_x) + 1.0, width);
    const std::size_t r0 = frame_bound(std::floor(min_y), height);
    const std::size_t r1 = frame_bound(std::ceil(max_y) + 1.0, height);
    if (row_job.c0 >= row_job.c1 || r0 >= r1) return std::nullopt;
    return LayerRows{row_job, r0, r1};
}

void draw_frame_bands(std::size_t width, std::size_t height, std::span<const LayerRows> layers, LayerRowKernel kernel,
                      FrameStars* stars, BandTarget& target) {
    const StarBandKernel star_kernel = stars != nullptr ? star_band_kernel() : nullptr;
    const auto draw_rows = [&](std::size_t first, std::size_t last, std::size_t band) {
        LightPixel* const pixels = target.band_pixels(first, last - first);
        // Each layer over all its rows of the band in one call: the kernel's setup for a call
        // costs more than cutting the band into tiles of columns saves in cache. The first
        // layer to meet the band stores its light where the others add theirs, so only the
        // pixels it misses are cleared.
        bool first_layer = true;
        for (const LayerRows& layer : layers) {
            const std::size_t y_begin = std::max(first, layer.r0);
            const std::size_t y_end = std::min(last, layer.r1);
            if (y_begin >= y_end) continue;
            LightPixel* const layer_rows = pixels + (y_begin - first) * width;
            if (!first_layer) {
                kernel(layer_rows, width, y_begin, y_end - y_begin, layer.job);
                continue;
            }
            first_layer = false;
            clear_outside_layer(pixels, width, first, last, y_begin, y_end, layer.job);
            LayerRowJob storing = layer.job;
            storing.first_light = true;
            kernel(layer_rows, width, y_begin, y_end - y_begin, storing);
        }
        if (first_layer) clear_pixels(pixels, (last - first) * width);
        if (star_kernel != nullptr) {
            stars->place();
            stars->draw_band(star_kernel, pixels, (last - first) * width, width, first, band);
        }
        target.band_drawn(pixels, first, last - first);
    };

    // Rows go out top to bottom to whichever worker comes free, a band at a time, and the last
    // band per worker in quarters, so that the workers run out of rows nearly together. A
    // quarter draws the stars of its band; the kernel keeps to the quarter's rows.
    constexpr std::size_t quarter_rows = frame_band_rows / 4;
    static_assert(quarter_rows % 2 == 0, "parts of bands start on even rows, like bands");
    const std::size_t bands = (height + frame_band_rows - 1) / frame_band_rows;
    const std::size_t workers = platform::worker_count();
    const std::size_t whole_bands = bands > workers ? bands - workers : 0;
    const std::size_t units = whole_bands + 4 * (bands - whole_bands);
    std::atomic<std::size_t> next_unit{0};
    platform::parallel_for(std::min(workers, units), 1, [&](std::size_t, std::size_t) {
        for (std::size_t unit; (unit = next_unit.fetch_add(1, std::memory_order_relaxed)) < units;) {
            std::size_t band = unit;
            std::size_t first = band * frame_band_rows;
            std::size_t rows = frame_band_rows;
            if (unit >= whole_bands) {
                band = whole_bands + (unit - whole_bands) / 4;
                first = band * frame_band_rows + (unit - whole_bands) % 4 * quarter_rows;
                rows = quarter_rows;
            }
            if (first < height) draw_rows(first, std::min(first + rows, height), band);
        }
    });
}

}  // namespace vantu::parallax
