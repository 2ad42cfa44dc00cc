#pragma once

// The integration stage of a reintegration whose store does not hold every frame: the three
// leave-one-out passes over whole frames, every frame read again for every pass (read ahead
// on a reader of its own) and checked unchanged between passes. Writes nothing itself.

#include <cstddef>
#include <expected>

#include "stacking/batch/batch_accumulators.hpp"
#include "stacking/batch/batch_chunks.hpp"
#include "stacking/batch/batch_options.hpp"
#include "stacking/replay/pass_frame_reader.hpp"

namespace vantu::stacking {

// `read_ahead` frames are read ahead of the one integrated. `frames` runs the reads (a drizzle
// adds its source frames to the final pass's); `codes`, when given, receives every frame's
// verdict codes after its final pass, in frame order.
std::expected<BatchIntegration, StackError> run_reintegration_passes(std::size_t frame_count,
                                                                     const BatchStackOptions& options,
                                                                     std::size_t read_ahead, PassFrames& frames,
                                                                     FrameCodeSink* codes);

}  // namespace vantu::stacking
