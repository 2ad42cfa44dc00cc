/*
 * Validates the request, cuts the image into bands and feeds each band's chunks to the kernel on
 * the pool, then finishes the accumulators into images. The read pipeline drives the work: it
 * calls `setup` once while band 0 is being read, then `consume` for one band after another, and
 * both work on the accumulators declared here. Chunks of a band write separate slices of them,
 * while the code planes and frame counts are shared between chunks.
 */
#include "stacking/batch/bands/integrate_in_bands.hpp"

#include <optional>

#include "platform/threads/pool_scope.hpp"
#include "platform/threads/thread_pool.hpp"
#include "stacking/batch/bands/band_kernel.hpp"
#include "stacking/batch/bands/read_bands_ahead.hpp"
#include "stacking/batch/frame_weight_table.hpp"
#include "stacking/batch/rejection_thresholds.hpp"

namespace vantu::stacking {

std::expected<BatchIntegration, StackError> integrate_in_bands(BatchShape shape, std::size_t frame_count,
                                                               const BatchStackOptions& options, BandSource& source,
                                                               bool record_codes, const BandHook& hook) {
    if (auto valid = validate_batch_stack_options(frame_count, options); !valid)
        return std::unexpected(std::move(valid.error()));
    // A height of 0 could give 0 rows per band, by which plan_bands divides, and 0 channels a
    // pixel of 0 bytes, so both stop here.
    if (shape.width == 0 || shape.height == 0 || (shape.channels != 1 && shape.channels != 3))
        return std::unexpected(StackError::stacking("batch frames must share a valid registered image shape"));
    const auto weights = batch_frame_weights(options.frame_weights, frame_count, shape.channels);
    if (!weights) return std::unexpected(weights.error());
    const RejectionThresholds thresholds = build_rejection_thresholds(frame_count, options);
    const BandPlan plan = plan_bands(shape, frame_count, options.band_budget_bytes);
    const std::size_t chunk = plan.run_pixels * shape.channels;

    const std::size_t n = shape.samples();
    // Made while band 0 is read: a few hundred MiB of fresh pages.
    BatchAccumulators accumulators;
    auto setup = [&] {
        accumulators = new_batch_accumulators(n, options.frame_weights.has_value());
    };
    std::vector<FrameSampleCounts> counts(frame_count);
    // Each 64-bit word holds 32 two-bit codes: 100 samples take (100 + 31) / 32 = 4 words.
    std::vector<std::vector<std::uint64_t>> planes(record_codes ? frame_count : 0,
                                                   std::vector<std::uint64_t>((n + 31) / 32, 0));
    // Holds references and spans into these locals, so `counts` and `planes` must be neither
    // resized nor moved until the last band is done.
    const BandKernelContext context{*weights, thresholds, planes, counts, options.cancel};

    auto consume = [&](const BandView& view) -> std::expected<void, StackError> {
        if (hook) hook(view.band, plan.band_count);
        const AccumulatorSlice band_out =
            slice_batch_accumulators(accumulators, view.first_sample, view.first_sample + view.length);
        // A band of 1000 samples in chunks of 192 gives 6 chunks, the last with 1000 - 960 = 40
        // samples.
        const std::size_t chunks = (view.length + chunk - 1) / chunk;
        platform::parallel_for(chunks, 1, [&](std::size_t first, std::size_t last) {
            for (std::size_t k = first; k < last; ++k) {
                const std::size_t start = k * chunk;
                integrate_band_chunk(context, view.buffers, view.first_sample, start,
                                     band_out.sub(start, std::min(chunk, view.length - start)));
            }
        });
        // A cancelled chunk is left unwritten, so a band stopped partway has to end as an error
        // and not reach the finishing step.
        if (options.cancel != nullptr && options.cancel->should_stop()) return std::unexpected(StackError::cancelled());
        return {};
    };
    // Pool work keeps its band reads in the pool, inside a scope waited for before going on.
    std::optional<platform::PoolScope> pool;
    if (platform::in_pool()) pool.emplace();
    auto read = read_bands_ahead(source, plan, options.cancel, pool ? &*pool : nullptr, setup, consume);
    pool.reset();
    if (!read) return std::unexpected(std::move(read.error()));

    auto result = finish_batch_accumulators(std::move(accumulators), shape.width, shape.height, shape.channels,
                                            static_cast<std::uint32_t>(frame_count), std::move(counts));
    if (result)
        for (auto& plane : planes) result->codes.emplace_back(std::move(plane), n);
    return result;
}

}  // namespace vantu::stacking
