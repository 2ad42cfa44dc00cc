#pragma once

// The integration stage of a reintegration whose store does not hold every frame: the three
// leave-one-out passes over whole frames, every frame read again for every pass (read ahead
// on a reader of its own) and checked unchanged between passes. Writes nothing itself.

#include <cstddef>
#include <expected>

#include "stacking/batch/batch_accumulators.hpp"
#include "stacking/batch/batch_chunks.hpp"
#include "stacking/batch/batch_options.hpp"
#include "stacking/replay/replay_context.hpp"

namespace vantu::stacking {

// `read_ahead` frames are read ahead of the one integrated. `codes`, when given, receives
// every frame's verdict codes after its final pass, in frame order (a drizzle's feed).
std::expected<BatchIntegration, StackError> run_reintegration_passes(const ReplayContext& context,
                                                                     const BatchStackOptions& options,
                                                                     std::size_t read_ahead, FrameCodeSink* codes);

}  // namespace vantu::stacking
