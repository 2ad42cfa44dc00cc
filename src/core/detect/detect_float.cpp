// The float driver.
#include <memory>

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

    // The kernel writes every sample of its row, so the plane needs no zero fill first.
    const auto signal = std::make_unique_for_overwrite<float[]>(pixels.size());
    const ThresholdRowKernel threshold_row = select_threshold_kernel();
    constexpr std::size_t rows_per_task = 8;
    SignalBlocks blocks(width, height);
    platform::parallel_for(height, rows_per_task, [&](std::size_t begin, std::size_t end) {
        for (std::size_t y = begin; y < end; ++y) {
            const std::size_t tiles = (y / grid.tile_size) * grid.across;
            float* const row = signal.get() + y * width;
            threshold_row(pixels.data() + y * width, width, row, width, options.tile_size,
                          stats.backgrounds.data() + tiles, grid.across,
                          stats.noises.data() + tiles, grid.across, options.sigma);
            blocks.mark_row(std::uint32_t(y), std::span<const float>(row, width));
        }
    });

    return find_stars_in_signal(std::span<float>(signal.get(), pixels.size()), blocks, width,
                                height, options, [](float value) { return value; });
}

}  // namespace vantu::core
