/*
 * Turns the running accumulators into the images a caller sees. Both entry points lead to one
 * conversion, which works in place on copies, so a snapshot can be taken between pushes without
 * disturbing the stack. Finishing is a snapshot of a stack that is owned by the call and destroyed
 * with it.
 */
#include "stacking/live/live_stack.hpp"

#include <limits>
#include <utility>

#include "base/result.hpp"
#include "platform/threads/thread_pool.hpp"
#include "stacking/live/uncovered_pixel_fill.hpp"

namespace vantu::stacking {
namespace {

constexpr std::size_t chunk_samples = 16384;

// Plain values read from the stack, so the conversion needs no access to the stack itself.
struct StackGrid {
    std::size_t width;
    std::size_t height;
    std::size_t channels;
    bool fills_photosites;
    std::uint32_t accepted_frames;
    std::uint32_t rejected_frames;
};

StackGrid grid_of(const LiveStack& stack) {
    return {stack.reference.width(), stack.reference.height(), stack.reference.channels(),
            stack.options.cfa_integration == CfaIntegration::BayerDrizzle, stack.accepted_frames,
            stack.rejected_frames};
}

// In place: the mean NaN where nothing was integrated, the second moment turned into the
// variance; then the photosite fill of the mean.
std::expected<LiveStackImages, StackError> stack_images(const StackGrid& grid, base::Buffer<float> mean,
                                                        base::Buffer<float> moment,
                                                        base::Buffer<std::uint32_t> coverage,
                                                        base::Buffer<std::uint32_t> rejection) {
    const std::size_t count = mean.size();
    // Each index touches only its own elements, so the chunks can run in parallel without locking.
    platform::parallel_for(count, chunk_samples, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            const std::uint32_t c = coverage[i];
            // An untouched mean is 0, which would look like a real black sample; NaN tells the two
            // apart.
            if (c == 0) mean[i] = std::numeric_limits<float>::quiet_NaN();
            // Samples 1 and 3 at weight 1 leave a second moment of 2 and a coverage of 2, giving a
            // variance of 2 / 1 = 2. Coverage 0 or 1 gives 0, which also avoids dividing by zero
            // or wrapping c - 1.
            moment[i] = c >= 2 ? moment[i] / static_cast<float>(c - 1) : 0.0f;
        }
    });
    // Has to follow the loop, which would otherwise put NaN back over the filled values. The
    // variance is not filled and stays 0 at those samples.
    if (grid.fills_photosites) fill_uncovered_pixels(mean.span(), coverage.span(), grid.width, grid.channels);
    StackImage mean_image = VANTU_TRY(new_stack_image(grid.width, grid.height, grid.channels, std::move(mean)));
    StackImage variance = VANTU_TRY(new_stack_image(grid.width, grid.height, grid.channels, std::move(moment)));
    return LiveStackImages{std::move(mean_image), std::move(variance), std::move(coverage), std::move(rejection),
                           grid.accepted_frames, grid.rejected_frames};
}

}  // namespace

std::expected<LiveStackImages, StackError> snapshot_live_stack(const LiveStack& stack) {
    const LiveAccumulators& accumulators = stack.accumulators;
    return stack_images(grid_of(stack), base::copied_buffer<float>(accumulators.mean),
                        base::copied_buffer<float>(accumulators.second_moment),
                        base::copied_buffer<std::uint32_t>(accumulators.coverage),
                        base::copied_buffer<std::uint32_t>(accumulators.rejection));
}

std::expected<LiveStackImages, StackError> finish_live_accumulators(LiveStack stack) {
    // The weight sums have no part in the images: freed before the images' copies are made.
    stack.accumulators.weight_sums.reset();
    // The copies are made while the accumulators still exist, so both are in memory until this
    // returns.
    return snapshot_live_stack(stack);
}

}  // namespace vantu::stacking
