// The float drivers.
#include <xmmintrin.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "core/detect/detect.hpp"
#include "core/detect/detect_invariants.hpp"
#include "core/detect/detect_regions.hpp"
#include "core/detect/detect_threshold.hpp"
#include "core/detect/detect_tiles.hpp"
#include "core/detect/detect_unit_range.hpp"
#include "platform/threads/thread_pool.hpp"

namespace vantu::core {
namespace {

// How far ahead of the band's row loop the image rows are requested: between bands the loop
// computes, so the hardware prefetcher alone leaves each band's first reads waiting on memory.
constexpr std::size_t band_prefetch_rows = 4;
constexpr std::size_t floats_per_line = 16;

void prefetch_row(const float* row, std::size_t width) {
    for (std::size_t i = 0; i < width; i += floats_per_line)
        _mm_prefetch(reinterpret_cast<const char*>(row + i), _MM_HINT_T0);
}

// The plane as it is (no scale) or read through the scale.
StarList detect_float_stars(std::span<const float> pixels, std::uint32_t width, std::uint32_t height,
                            const UnitRange* scale, const DetectOptions& options) {
    check_driver_call(pixels.size(), width, height, options);
    const TileGrid grid(width, height, options.tile_size);
    FloatTileStats stats{std::vector<float>(grid.count()), std::vector<float>(grid.count())};

    // Band by band, in cache: the band's rows (rescaled into scratch when there is a scale),
    // its tiles' statistics, then its rows thresholded, each row's signal going through a row
    // of scratch into the bits. The regions recompute the signal of the pixels they take.
    const ThresholdRowKernel threshold_row = select_threshold_kernel();
    SignalBits bits(width, height);
    platform::parallel_for(grid.down, 1, [&](std::size_t band_begin, std::size_t band_end) {
        // Both scratch bands are written before they are read.
        const std::size_t largest_band = std::min<std::size_t>(grid.tile_size, height) * width;
        const auto tiles = std::make_unique_for_overwrite<float[]>(largest_band);
        const auto scaled = std::make_unique_for_overwrite<float[]>(scale != nullptr ? largest_band : 0);
        std::vector<float> row(width);
        for (std::size_t ty = band_begin; ty < band_end; ++ty) {
            const std::size_t first_row = grid.row_begin(ty), rows = grid.row_end(ty) - first_row;
            const std::span<float> tile_scratch(tiles.get(), rows * width);
            // Each row is scattered into its tiles while it is still in L1 from the rescale.
            for (std::size_t r = 0; r < rows; ++r) {
                const float* source = pixels.data() + (first_row + r) * width;
                if (first_row + r + band_prefetch_rows < height) prefetch_row(source + band_prefetch_rows * width, width);
                if (scale != nullptr) {
                    rescale_to_unit_range(source, scaled.get() + r * width, width, *scale);
                    source = scaled.get() + r * width;
                }
                scatter_band_row(source, grid, ty, r, tile_scratch);
            }
            measure_scattered_band(grid, ty, tile_scratch, stats);
            const std::span<const float> band(scale != nullptr ? scaled.get() : pixels.data() + first_row * width,
                                              rows * width);
            const std::size_t first_tile = ty * grid.across;
            for (std::size_t r = 0; r < rows; ++r) {
                threshold_row(band.data() + r * width, width, row.data(), width, options.tile_size,
                              stats.backgrounds.data() + first_tile, grid.across,
                              stats.noises.data() + first_tile, grid.across, options.sigma);
                bits.mark_row(std::uint32_t(first_row + r), std::span<const float>(row));
            }
        }
    });

    // The kernel's own subtraction, for a pixel whose bit says it passed.
    const TileOfPixel tile_of(grid);
    const auto signal_at = [&](std::uint32_t x, std::uint32_t y) {
        const std::size_t t = tile_of(x, y);
        const float sample = pixels[std::size_t(y) * width + x];
        return (scale != nullptr ? unit_range_sample(sample, *scale) : sample) - stats.backgrounds[t];
    };
    const auto prefetch = [&](std::uint32_t x, std::uint32_t y) {
        _mm_prefetch(reinterpret_cast<const char*>(pixels.data() + std::size_t(y) * width + x), _MM_HINT_T0);
    };
    return find_stars_in_signal<float>(
        bits, width, height, options, signal_at, [](float value) { return value; }, prefetch);
}

}  // namespace

StarList detect_stars_core(std::span<const float> pixels, std::uint32_t width,
                           std::uint32_t height, const DetectOptions& options) {
    return detect_float_stars(pixels, width, height, nullptr, options);
}

StarList detect_stars_core(std::span<const float> pixels, std::uint32_t width, std::uint32_t height,
                           const UnitRange& scale, const DetectOptions& options) {
    return detect_float_stars(pixels, width, height, &scale, options);
}

}  // namespace vantu::core
