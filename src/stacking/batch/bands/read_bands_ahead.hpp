#pragma once

// The band pipeline: while band b of every frame is consumed, band b + 1 is read, exactly one
// band ahead, into the set of buffers band b - 1 used (only the reads of bands 0 and 1
// allocate, so neither allocation holds up a consumer). Reads run as stack tasks: pool jobs in
// the caller's pool scope when it is given, else threads of a scope of their own. Returns
// after every read it started has finished or been discarded.

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "base/progress.hpp"
#include "platform/threads/pool_scope.hpp"
#include "platform/threads/thread_scope.hpp"
#include "stacking/batch/bands/band_buffers.hpp"
#include "stacking/tasks/stack_task.hpp"

namespace vantu::stacking {

// What a consumer gets for band `band`: one slice of exactly `length` samples per frame.
struct BandView {
    std::size_t band;
    std::size_t first_sample;
    std::size_t length;
    const BandBuffers& buffers;
};

// `setup()` runs on this thread while band 0 is read, before the first band is consumed;
// `consume(const BandView&)` -> std::expected<void, StackError> runs on this thread.
template <class Setup, class Consumer>
std::expected<void, StackError> read_bands_ahead(BandSource& source, const BandPlan& plan, base::CancelPoll* cancel,
                                                 platform::PoolScope* pool, Setup& setup, Consumer& consume) {
    using Read = std::expected<BandBuffers, StackError>;
    platform::ThreadScope threads;
    std::optional<StackTask<Read>> pending =
        StackTask<Read>::start([&] { return new_band_buffers(plan, source, cancel); }, pool, threads);
    setup();
    std::optional<BandBuffers> spare;
    std::expected<void, StackError> result;
    for (std::size_t band = 0; band < plan.band_count; ++band) {
        if (!pending) throw std::logic_error("each band is read before it is needed");
        Read current = pending->join();
        pending.reset();
        if (!current) {
            result = std::unexpected(std::move(current.error()));
            break;
        }
        if (band + 1 < plan.band_count) {
            pending.emplace(StackTask<Read>::start(
                [&plan, &source, cancel, band, buffers = std::exchange(spare, std::nullopt)]() mutable {
                    return split_band_buffers(plan, band + 1, buffers ? std::move(*buffers) : allocate_band_buffers(plan),
                                              source, cancel);
                },
                pool, threads));
        }
        if (cancel != nullptr && cancel->should_stop()) {
            result = std::unexpected(StackError::cancelled());
            break;
        }
        result = consume(BandView{band, plan.band_first_sample(band), plan.band_length(band), *current});
        if (!result) break;
        spare = std::move(*current);
    }
    spare.reset();
    if (pending) pending->abandon();  // only after a stop: discarded unbegun, or awaited
    pending.reset();
    threads.close();
    return result;
}

}  // namespace vantu::stacking
