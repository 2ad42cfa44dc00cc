/*
 * Allocates the zeroed arrays of a batch integration, hands out views of them for workers to fill,
 * and turns them into the final mean and variance images. Finishing rewrites the arrays in place
 * and moves them into the result, so no slice may still be accumulating by then. An unweighted
 * integration shows as an empty weight buffer in the arrays and as a null pointer in the slices.
 */
#include "stacking/batch/batch_accumulators.hpp"

#include <cmath>
#include <limits>

#include "platform/memory/huge_pages.hpp"
#include "platform/threads/thread_pool.hpp"

namespace vantu::stacking {
namespace {

// Samples a pool task finishes: enough to outweigh its scheduling.
constexpr std::size_t finish_grain = 65536;

}  // namespace

BatchAccumulators new_batch_accumulators(std::size_t n, bool weighted) {
    BatchAccumulators accumulators;
    accumulators.mean = base::filled_buffer(n, 0.0f);
    accumulators.second_moment = base::filled_buffer(n, 0.0f);
    // Buffers, so that the blocks of the previous call's results are reused: fresh pages cost
    // more to fault in than the fill that clears them.
    if (weighted) accumulators.weight_sum = base::filled_buffer(n, 0.0f);
    accumulators.coverage = base::filled_buffer(n, std::uint32_t{0});
    accumulators.rejected = base::filled_buffer(n, std::uint32_t{0});
    return accumulators;
}

AccumulatorSlice slice_batch_accumulators(BatchAccumulators& a, std::size_t start, std::size_t end) {
    // Equal start and end are allowed and give an empty slice. Checking against the mean's length
    // covers the other arrays, which are made equally long.
    if (start > end || end > a.mean.size()) throw std::logic_error("an accumulator slice lies outside the image");
    return {a.mean.data() + start,
            a.second_moment.data() + start,
            a.weight_sum.empty() ? nullptr : a.weight_sum.data() + start,
            a.coverage.data() + start,
            a.rejected.data() + start,
            end - start};
}

std::expected<BatchIntegration, StackError> finish_batch_accumulators(BatchAccumulators a, std::size_t width,
                                                                      std::size_t height, std::size_t channels,
                                                                      std::uint32_t frame_count,
                                                                      std::vector<FrameSampleCounts> frame_counts) {
    platform::parallel_for(a.mean.size(), finish_grain, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            const std::uint32_t c = a.coverage[i];
            float variance = 0.0f;
            // Coverage 0 is split off first because c - 1 would wrap around in unsigned
            // arithmetic.
            if (c == 0) {
                a.mean[i] = std::numeric_limits<float>::quiet_NaN();
            } else if (c > 1) {
                // A second moment of 6 over 4 samples gives 6 / 3 = 2. The divisor counts samples
                // even when weights are in use.
                const float quotient = a.second_moment[i] / static_cast<float>(c - 1);
                variance = quotient > 0.0f ? quotient : 0.0f;  // a NaN quotient gives 0 too
            }
            a.second_moment[i] = variance;
        }
    });
    auto mean = new_stack_image(width, height, channels, std::move(a.mean));
    if (!mean) return std::unexpected(std::move(mean.error()));
    auto variance = new_stack_image(width, height, channels, std::move(a.second_moment));
    if (!variance) return std::unexpected(std::move(variance.error()));
    // The weight sums are not passed on, and the codes start empty for the caller to add.
    return BatchIntegration{std::move(*mean),     std::move(*variance), std::move(a.coverage),
                            std::move(a.rejected), frame_count,          0,
                            std::move(frame_counts), {}};
}

}  // namespace vantu::stacking
