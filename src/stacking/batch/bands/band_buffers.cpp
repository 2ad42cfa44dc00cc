/*
 * Allocates one sample buffer per frame and fills the set with a band of rows read from a source.
 * A set is taken by value and handed back filled, so a caller can move the same memory from band
 * to band. After an error or a cancel the set moved in is not given back.
 */
#include "stacking/batch/bands/band_buffers.hpp"

#include <atomic>
#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

#include "base/checked.hpp"
#include "platform/threads/thread_pool.hpp"

namespace vantu::stacking {

BandBuffers::BandBuffers(std::size_t frames, std::size_t buffer_length) : frames_(frames), length_(buffer_length) {
    // Comes before the allocation because a wrapped product would give a block too small for the
    // offsets operator[] computes.
    if (!base::checked_mul(frames, buffer_length, sizeof(float)))
        throw std::logic_error("band buffers exceed the address space");
    samples_ = base::allocated_buffer<float>(frames * buffer_length);
}

BandBuffers allocate_band_buffers(const BandPlan& plan) { return BandBuffers(plan.frames, plan.buffer_length()); }

std::expected<BandBuffers, StackError> new_band_buffers(const BandPlan& plan, BandSource& source,
                                                        base::CancelPoll* cancel) {
    return split_band_buffers(plan, 0, allocate_band_buffers(plan), source, cancel);
}

std::expected<BandBuffers, StackError> split_band_buffers(const BandPlan& plan, std::size_t band, BandBuffers buffers,
                                                          BandSource& source, base::CancelPoll* cancel) {
    if (cancel != nullptr && cancel->should_stop()) return std::unexpected(StackError::cancelled());
    const std::size_t length = plan.band_length(band);
    // With 64 rows per band, band 2 starts at row 128.
    const std::size_t first_row = band * plan.rows_per_band;
    // One slot per frame lets the workers record errors without a lock.
    std::vector<std::optional<StackError>> failures(buffers.size());
    std::atomic<bool> failed = false;
    platform::parallel_for(buffers.size(), 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t frame = begin; frame < end && !failed.load(std::memory_order_relaxed); ++frame) {
            if (buffers[frame].size() < length) throw std::logic_error("a band buffer is shorter than its band");
            auto read = source.read_rows(frame, first_row, buffers[frame].first(length));
            if (read) continue;
            failures[frame] = std::move(read.error());
            // Relaxed order is enough: the flag just ends loops early, and the errors are read
            // after parallel_for has returned.
            failed.store(true, std::memory_order_relaxed);
        }
    });
    for (auto& failure : failures)
        if (failure) return std::unexpected(std::move(*failure));
    return buffers;
}

}  // namespace vantu::stacking
