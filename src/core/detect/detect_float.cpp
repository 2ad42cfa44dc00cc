// The float driver.
#include <vector>

#include "core/detect/detect.hpp"
#include "core/detect/detect_invariants.hpp"
#include "core/detect/detect_regions.hpp"
#include "core/detect/detect_threshold.hpp"
#include "core/detect/detect_tiles.hpp"
#include "platform/thread_pool.hpp"

namespace vantu::core {

StarList detect_stars_core(std::span<const float> pixels, std::uint32_t width,
                           std::uint32_t height, const DetectOptions& options) {
    check_driver_call(pixels.size(), width, height, options);
    const TileGrid grid(width, height, options.tile_size);
    const FloatTileStats stats = measure_float_tiles(pixels, grid);

    // Each row's signal goes through a row of scratch into the bits; the regions recompute it.
    const ThresholdRowKernel threshold_row = select_threshold_kernel();
    constexpr std::size_t rows_per_task = 8;
    SignalBits bits(width, height);
    platform::parallel_for(height, rows_per_task, [&](std::size_t begin, std::size_t end) {
        std::vector<float> row(width);
        for (std::size_t y = begin; y < end; ++y) {
            const std::size_t tiles = (y / grid.tile_size) * grid.across;
            threshold_row(pixels.data() + y * width, width, row.data(), width, options.tile_size,
                          stats.backgrounds.data() + tiles, grid.across,
                          stats.noises.data() + tiles, grid.across, options.sigma);
            bits.mark_row(std::uint32_t(y), std::span<const float>(row));
        }
    });

    // The kernel's own subtraction, for a pixel whose bit says it passed.
    const auto signal_at = [&](std::uint32_t x, std::uint32_t y) {
        const std::size_t t = (y / grid.tile_size) * grid.across + x / grid.tile_size;
        return pixels[std::size_t(y) * width + x] - stats.backgrounds[t];
    };
    return find_stars_in_signal<float>(bits, width, height, options, signal_at, [](float value) { return value; });
}

}  // namespace vantu::core
