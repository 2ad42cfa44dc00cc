/*
 * Sizes the bands and pixel runs from the image shape, the frame count and the memory budget.
 */
#include "stacking/batch/bands/band_plan.hpp"

#include <limits>

#include "base/checked.hpp"

namespace vantu::stacking {

BandPlan plan_bands(BatchShape shape, std::size_t frame_count, std::uint64_t band_budget_bytes) {
    const std::uint64_t budget = std::min<std::uint64_t>(band_budget_bytes / 2, 134217728);
    // A product that overflows counts as the largest size, which lands in the one-row case.
    const std::uint64_t row_bytes =
        base::checked_mul(4 * shape.width, shape.channels, frame_count).value_or(std::numeric_limits<std::size_t>::max());
    BandPlan plan{shape, frame_count, 0, 0, 0};
    plan.rows_per_band = row_bytes > budget ? 1 : std::min<std::uint64_t>(budget / std::max<std::uint64_t>(row_bytes, 1), shape.height);
    plan.band_count = (shape.height + plan.rows_per_band - 1) / plan.rows_per_band;
    const std::size_t pixel_bytes = 4 * frame_count * shape.channels;
    // With 100 frames of 3 channels a pixel takes 1200 bytes, 262144 / 1200 is 218, and the next
    // line rounds that down to 192.
    const std::size_t run = std::clamp<std::size_t>(262144 / pixel_bytes, 64, 1024);
    plan.run_pixels = run / 64 * 64;
    return plan;
}

}  // namespace vantu::stacking
