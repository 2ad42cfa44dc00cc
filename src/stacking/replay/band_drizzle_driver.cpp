/*
 * Drizzles frames 0 to frame_count - 1 in order, batch by batch, while the source reads of later
 * frames are already under way. drizzle_kept_frames owns the threads and the read queue, and
 * drizzle_in_batches runs the loop with the sizes that band_drizzle_sizes derives from the memory
 * budget. Each round tops up the reads, joins those of the current batch, pairs them with their
 * code planes and passes both to frames.drizzle_batch. The code planes are used up on the way.
 */
#include "stacking/replay/band_drizzle_driver.hpp"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <utility>

#include "platform/threads/thread_scope.hpp"
#include "stacking/replay/replay_concurrency.hpp"
#include "stacking/tasks/drizzle_read_ahead.hpp"
#include "stacking/tasks/prefetch_files.hpp"

namespace vantu::stacking {
namespace {

// sizes.batch must be at least 1: first moves on to end, so a batch of 0 would loop forever.
std::expected<void, StackError> drizzle_in_batches(std::size_t frame_count, BandDrizzleSizes sizes,
                                                   BandDrizzleFrames& frames, std::vector<SampleOutcomeCodes>& codes,
                                                   DrizzleAccumulator& accumulator, platform::PoolScope* pool,
                                                   base::CancelPoll* cancel, platform::ThreadScope& threads,
                                                   DrizzleReadAhead<SourceFrame>& reads) {
    if (codes.size() != frame_count) throw std::logic_error("a drizzle has one code plane per frame");
    reads.end = frame_count;
    std::size_t next_read = 0;
    for (std::size_t first = 0; first < frame_count;) {
        if (cancel != nullptr && cancel->should_stop()) return std::unexpected(StackError::cancelled());
        const std::size_t end = std::min(frame_count, first + sizes.batch);
        // next_read carries over between rounds, so a frame's read starts only once. With 12
        // frames, batch 4 and read_ahead 5, the first round starts reads 0 to 8, the second 9 to
        // 11 and the third none.
        for (; next_read < std::min(end + sizes.read_ahead, frame_count); ++next_read) {
            if (pool != nullptr) {
                frames.warm_calibration(next_read);
                if (auto files = frames.source_files(next_read); !files.empty())
                    threads.spawn([files = std::move(files)] { prefetch_files(files); });
            }
            reads.queue.emplace_back(StackTask<std::expected<SourceFrame, StackError>>::start(
                frames.read_task(next_read), pool, threads));
        }
        std::vector<SourceFrame> batch;
        std::vector<SampleOutcomeCodes> batch_codes;
        for (std::size_t frame = first; frame < end; ++frame) {
            // The queue was filled in frame order, and the pairing with codes[frame] below depends
            // on the reads being joined in that same order.
            std::optional<SourceFrame> read = join_drizzle_read_ahead(reads);
            if (!read) return std::unexpected(std::move(*reads.error));
            batch.push_back(std::move(*read));
            batch_codes.push_back(std::exchange(codes[frame], SampleOutcomeCodes()));
        }
        if (auto drizzled = frames.drizzle_batch(accumulator, first, std::move(batch), std::move(batch_codes));
            !drizzled)
            return drizzled;
        first = end;
    }
    return {};
}

}  // namespace

BandDrizzleSizes band_drizzle_sizes(std::size_t pool_threads, std::uint64_t band_budget_bytes,
                                    std::uint64_t samples_per_frame) {
    // Four times a huge sample count would wrap, so it is capped; fit then becomes 0 and the clamp
    // raises it to 1. A budget of 1,000,000,000 with 60,000,000 samples gives 240,000,000 bytes
    // per frame, so fit and batch are 500,000,000 / 240,000,000 = 2.
    const std::uint64_t frame_bytes = samples_per_frame > UINT64_MAX / 4 ? UINT64_MAX : 4 * samples_per_frame;
    const std::uint64_t fit = (band_budget_bytes / 2) / std::max<std::uint64_t>(1, frame_bytes);
    return {static_cast<std::size_t>(std::clamp<std::uint64_t>(fit, 1, 4)),
            reread_worker_count(pool_threads, band_budget_bytes, samples_per_frame)};
}

std::expected<void, StackError> drizzle_kept_frames(std::size_t frame_count, BandDrizzleSizes sizes,
                                                    BandDrizzleFrames& frames, std::vector<SampleOutcomeCodes>& codes,
                                                    DrizzleAccumulator& accumulator, platform::PoolScope* pool,
                                                    base::CancelPoll* cancel) {
    // Declared before the queue so that it outlives it. An error or a cancellation leaves reads
    // queued, and they have to go before close().
    platform::ThreadScope threads;
    std::expected<void, StackError> outcome;
    {
        DrizzleReadAhead<SourceFrame> reads;
        outcome = drizzle_in_batches(frame_count, sizes, frames, codes, accumulator, pool, cancel, threads, reads);
    }  // reads still in flight are dropped before the scope closes
    threads.close();
    return outcome;
}

}  // namespace vantu::stacking
