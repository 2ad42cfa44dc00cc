/*
 * Cuts an image into tiles and gives each a background, its median, and a noise level, its scaled
 * median absolute deviation held above a floor. Float samples are first scattered row by row into
 * a scratch buffer, and a band's rows must all be there before it is measured, because measuring
 * destroys them. Byte samples are counted where they lie, a histogram per tile, in parallel.
 */
#include "core/detect/detect_tiles.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "base/robust_stats.hpp"
#include "platform/threads/thread_pool.hpp"

namespace vantu::core {
namespace {

constexpr float float_noise_floor = 1e-6f;
constexpr float byte_noise_floor = 2.55e-4f;

// Hands the rows of tile t, top to bottom, to visit_row as spans.
template <class Sample, class VisitRow>
void visit_tile_rows(std::span<const Sample> pixels, const TileGrid& grid, std::size_t t,
                     VisitRow visit_row) {
    const std::size_t tx = t % grid.across;
    const std::size_t ty = t / grid.across;
    const std::size_t column = grid.column_begin(tx);
    const std::size_t columns = grid.column_end(tx) - column;
    for (std::size_t y = grid.row_begin(ty); y < grid.row_end(ty); ++y)
        visit_row(pixels.subspan(y * grid.width + column, columns));
}

struct ByteTileMeasure {
    std::uint8_t background;
    std::uint32_t deviation;
};

// n must be the histogram's total and above zero, or the first loop would run past byte 255. For
// samples 10, 10, 12, 20, needed is 3: the running count is 2 at byte 10 and 3 at byte 12, so the
// background is 12. The window then holds 1 sample, still 1 at m = 1, and 3 at m = 2, so the
// deviation is 2.
ByteTileMeasure measure_byte_histogram(const std::array<std::size_t, 256>& histogram, std::size_t n) {
    // The sample of rank n / 2 in sorted order: the upper middle for an even count.
    const std::size_t needed = n / 2 + 1;
    std::size_t background = 0;
    for (std::size_t below = histogram[0]; below < needed; below += histogram[++background]) {
    }
    // The smallest m whose window [b - m, b + m], clipped to the bytes, holds as many.
    std::uint32_t deviation = 0;
    for (std::size_t inside = histogram[background]; inside < needed;) {
        ++deviation;
        // Each side is clipped by itself, so the unsigned difference can't wrap. At m = 255 the
        // window covers every byte, which ends the loop.
        if (background >= deviation) inside += histogram[background - deviation];
        if (background + deviation <= 255) inside += histogram[background + deviation];
    }
    return {std::uint8_t(background), deviation};
}

}  // namespace

// The tile counts round up, and are computed from the members, already widened to size_t, so the
// sum can't wrap at 32 bits. This relies on width, height and tile_size being declared before
// across and down. Width 100 with tiles of 64 gives 163 / 64 = 2 across. A tile_size of 0 would
// divide by zero.
TileGrid::TileGrid(std::uint32_t width_, std::uint32_t height_, std::uint32_t tile_size_)
    : width(width_),
      height(height_),
      tile_size(tile_size_),
      across((width + tile_size - 1) / tile_size),
      down((height + tile_size - 1) / tile_size) {}

std::size_t TileGrid::column_end(std::size_t tx) const {
    return std::min(width, (tx + 1) * tile_size);
}

std::size_t TileGrid::row_end(std::size_t ty) const {
    return std::min(height, (ty + 1) * tile_size);
}

std::size_t TileGrid::largest_tile_area() const {
    return std::min(width, tile_size) * std::min(height, tile_size);
}

TileOfPixel::TileOfPixel(const TileGrid& grid) : first_of_row_(grid.height), column_(grid.width) {
    for (std::size_t y = 0; y < grid.height; ++y) first_of_row_[y] = (y / grid.tile_size) * grid.across;
    for (std::size_t x = 0; x < grid.width; ++x) column_[x] = x / grid.tile_size;
}

// The tiles left of this one fill rows * column samples, so parts never overlap and rows may
// arrive in any order. With width 100, tiles of 64 and 64 rows, tile 1 starts at 4096 and its row
// 2 at 4096 + 2 * 36 = 4168.
void scatter_band_row(const float* row, const TileGrid& grid, std::size_t ty, std::size_t r, std::span<float> scratch) {
    const std::size_t rows = grid.row_end(ty) - grid.row_begin(ty);
    for (std::size_t tx = 0; tx < grid.across; ++tx) {
        const std::size_t column = grid.column_begin(tx), columns = grid.column_end(tx) - column;
        std::copy_n(row + column, columns, scratch.data() + rows * column + r * columns);
    }
}

void measure_scattered_band(const TileGrid& grid, std::size_t ty, std::span<float> scratch, FloatTileStats& stats) {
    const std::size_t rows = grid.row_end(ty) - grid.row_begin(ty);
    for (std::size_t tx = 0; tx < grid.across; ++tx) {
        const std::size_t column = grid.column_begin(tx), columns = grid.column_end(tx) - column;
        const std::span<float> samples(scratch.data() + rows * column, rows * columns);
        // The scratch copy is reordered by the median, then overwritten by the deviations.
        const float background = *base::median_f32_in_place(samples);
        for (float& sample : samples) sample = std::fabs(sample - background);
        const float noise = *base::median_f32_in_place(samples) * base::mad_to_sigma;
        const std::size_t t = ty * grid.across + tx;
        stats.backgrounds[t] = background;
        stats.noises[t] = noise > float_noise_floor ? noise : float_noise_floor;  // NaN too
    }
}

ByteTileStats measure_byte_tiles(std::span<const std::uint8_t> pixels, const TileGrid& grid) {
    ByteTileStats stats{std::vector<std::uint8_t>(grid.count()), std::vector<float>(grid.count())};
    platform::parallel_for(grid.count(), 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t t = begin; t < end; ++t) {
            std::array<std::size_t, 256> histogram{};
            std::size_t n = 0;
            visit_tile_rows(pixels, grid, t, [&](std::span<const std::uint8_t> row) {
                for (const std::uint8_t sample : row) ++histogram[sample];
                n += row.size();
            });
            const ByteTileMeasure measure = measure_byte_histogram(histogram, n);
            const float noise = float(measure.deviation) * base::mad_to_sigma;
            stats.backgrounds[t] = measure.background;
            // A tile where over half the samples are equal has deviation 0; the floor keeps its
            // noise positive.
            stats.noises[t] = noise > byte_noise_floor ? noise : byte_noise_floor;
        }
    });
    return stats;
}

}  // namespace vantu::core
