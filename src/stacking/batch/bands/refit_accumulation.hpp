#pragma once

// The per-sample sum and count of finite samples that the normalization refit of a
// reintegration averages: over bands of every frame, or over whole frames one after another.
// Each sum takes its frames in a fixed order, whatever the pool's split. Counts are 32-bit,
// so no number of frames wraps them.

#include <cstdint>
#include <span>
#include <vector>

#include "stacking/batch/bands/read_bands_ahead.hpp"

namespace vantu::stacking {

struct RefitAccumulators {
    std::vector<float> sum;             // over the full reference grid
    std::vector<std::uint32_t> count;
};

RefitAccumulators new_refit_accumulators(std::size_t samples);

// The band's samples of every frame, in chunks of 16384 samples on the pool, the frames in
// frame order within a chunk.
void add_band_to_refit(RefitAccumulators& accumulators, const BandView& band);

// One whole frame, split across the pool. A frame of another length is an invariant failure.
void add_frame_to_refit(RefitAccumulators& accumulators, std::span<const float> frame);

}  // namespace vantu::stacking
