#pragma once

// The drizzle of a reintegration whose store kept every frame: after the band integration,
// the frames' calibrated source pixels are read again ahead of need and dropped in small
// batches, each batch with the codes the integration recorded for its frames.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <vector>

#include "base/progress.hpp"
#include "platform/threads/pool_scope.hpp"
#include "stacking/drizzle/drizzle_accumulator.hpp"
#include "stacking/frames/source_frame.hpp"
#include "stacking/sample_outcome_codes.hpp"

namespace vantu::stacking {

struct BandDrizzleSizes {
    std::size_t batch = 1;       // frames per drizzle call
    std::size_t read_ahead = 1;  // frames read beyond the current batch
};

// With fit = (budget / 2) / max(1, 4 × samples per frame): batch min(max(fit, 1), 4), read
// ahead max(read-ahead limit of the pool, min(fit, 4)).
BandDrizzleSizes band_drizzle_sizes(std::size_t pool_threads, std::uint64_t band_budget_bytes,
                                    std::uint64_t samples_per_frame);

// What the driver asks of the reintegration about its frames.
class BandDrizzleFrames {
public:
    // On a pool worker, before a frame's read starts: loads its calibration set here.
    virtual void warm_calibration(std::size_t frame) = 0;
    virtual std::vector<std::filesystem::path> source_files(std::size_t frame) = 0;
    // The read of one frame's calibrated source pixels.
    virtual std::move_only_function<std::expected<SourceFrame, StackError>()> read_task(std::size_t frame) = 0;
    // Frames first, first + 1, ... dropped by one drizzle call with their codes.
    virtual std::expected<void, StackError> drizzle_batch(DrizzleAccumulator& accumulator, std::size_t first,
                                                          std::vector<SourceFrame> frames,
                                                          std::vector<SampleOutcomeCodes> codes) = 0;

protected:
    ~BandDrizzleFrames() = default;
};

// Frames 0 .. frame_count - 1 in order; `codes` holds one plane per frame, each moved out
// when its batch is built. Reads are pool jobs of `pool` when given (the caller runs pool
// work), else threads; every read has ended when this returns. The first read error, drizzle
// error or cancellation ends the run.
std::expected<void, StackError> drizzle_kept_frames(std::size_t frame_count, BandDrizzleSizes sizes,
                                                    BandDrizzleFrames& frames, std::vector<SampleOutcomeCodes>& codes,
                                                    DrizzleAccumulator& accumulator, platform::PoolScope* pool,
                                                    base::CancelPoll* cancel);

}  // namespace vantu::stacking
