#pragma once

// One band of every frame in memory: a buffer of rows_per_band x samples_per_row samples per
// frame. The last band fills only the front of each buffer.

#include <cstddef>
#include <expected>
#include <span>

#include "base/buffer.hpp"
#include "base/progress.hpp"
#include "stacking/batch/bands/band_plan.hpp"
#include "stacking/batch/bands/band_source.hpp"

namespace vantu::stacking {

// Every frame's buffer in one block, frame after frame: a set a few hundred MiB large is
// then one block of the buffer allocator, which keeps it on huge pages and hands it to the
// next integration instead of mapping and clearing fresh pages every time.
class BandBuffers {
public:
    BandBuffers() = default;
    // Indeterminate samples: a band is read before it is used.
    BandBuffers(std::size_t frames, std::size_t buffer_length);

    std::size_t size() const { return frames_; }
    std::span<float> operator[](std::size_t frame) { return {samples_.data() + frame * length_, length_}; }
    std::span<const float> operator[](std::size_t frame) const { return {samples_.data() + frame * length_, length_}; }

private:
    base::Buffer<float> samples_;
    std::size_t frames_ = 0;
    std::size_t length_ = 0;
};

// A set of buffers for every frame.
BandBuffers allocate_band_buffers(const BandPlan& plan);

// Band 0 into a new set.
std::expected<BandBuffers, StackError> new_band_buffers(const BandPlan& plan, BandSource& source,
                                                        base::CancelPoll* cancel);

// Band `band` of every frame into `buffers`, the frames in parallel on the pool. A cancel
// that answers true first reads nothing; of several failing frames the lowest one's error is
// returned, and frames not yet begun after a failure are skipped.
std::expected<BandBuffers, StackError> split_band_buffers(const BandPlan& plan, std::size_t band, BandBuffers buffers,
                                                          BandSource& source, base::CancelPoll* cancel);

}  // namespace vantu::stacking
