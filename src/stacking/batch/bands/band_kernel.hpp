#pragma once

// All three passes over one chunk of a band, every frame's band samples in memory.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/progress.hpp"
#include "stacking/batch/bands/band_buffers.hpp"
#include "stacking/batch/batch_accumulators.hpp"
#include "stacking/batch/frame_weight_table.hpp"
#include "stacking/batch/rejection_thresholds.hpp"

namespace vantu::stacking {

struct BandKernelContext {
    const FrameWeightTable& weights;
    const RejectionThresholds& thresholds;
    // One plane of ceil(N / 32) code words per frame, or empty; boundary words are shared by
    // neighbouring chunks and merged with atomic OR.
    std::span<std::vector<std::uint64_t>> code_planes;
    std::span<FrameSampleCounts> frame_counts;  // added to atomically
    base::CancelPoll* cancel;
};

// The chunk [chunk_start, chunk_start + out.length) of a band whose first sample is
// `band_offset` in the image; `band` holds every frame's band samples. A cancel that answers
// true leaves the chunk untouched.
void integrate_band_chunk(const BandKernelContext& context, const BandBuffers& band,
                          std::size_t band_offset, std::size_t chunk_start, const AccumulatorSlice& out);

}  // namespace vantu::stacking
