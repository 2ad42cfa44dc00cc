/*
 * Runs in two phases: frames are prepared one after another, then the output is cut into bands
 * that are filled in parallel. Each band task gets all the prepared frames but only its own slices
 * of flux and weight. The prepared views borrow the caller's data, so the frames must stay alive
 * until the last band is done.
 */
#include "stacking/drizzle/drizzle_frames.hpp"

#include <vector>

#include "platform/threads/thread_pool.hpp"
#include "stacking/drizzle/drizzle_preparation.hpp"
#include "stacking/drizzle/drizzle_rows.hpp"

namespace vantu::stacking {

std::expected<void, StackError> drizzle_frames(DrizzleAccumulator& accumulator, std::span<const DrizzleFrame> frames) {
    std::vector<PreparedDrizzleFrame> prepared;
    prepared.reserve(frames.size());
    for (const DrizzleFrame& frame : frames) {
        auto ready = prepare_drizzle_frame(accumulator, frame);
        if (!ready) return std::unexpected(std::move(ready.error()));
        prepared.push_back(std::move(*ready));
    }
    if (prepared.empty()) return {};
    // Bands of 64 output rows: each band's sums belong to one task, so no atomics are needed.
    const DrizzleGrid grid = drizzle_grid(accumulator);
    const std::size_t band_samples = drizzle_band_rows * grid.output_width * grid.channels;
    // Rounded up: 150 output rows make 3 bands, the last starting at row 128.
    const std::size_t bands = (grid.output_height + drizzle_band_rows - 1) / drizzle_band_rows;
    platform::parallel_for(bands, 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t band = begin; band < end; ++band) {
            const std::size_t first = band * band_samples;
            // Shortens the last band to what is left, 22 rows in that case.
            const std::size_t count = std::min(band_samples, accumulator.flux.size() - first);
            drizzle_rows(grid, prepared, band * drizzle_band_rows, std::span(accumulator.flux).subspan(first, count),
                         std::span(accumulator.weight).subspan(first, count));
        }
    });
    return {};
}

}  // namespace vantu::stacking
