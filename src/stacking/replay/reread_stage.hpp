#pragma once

// The first stage of a reintegration with a store: every frame the store does not hold yet
// is prepared from its source and written into it, and under a refit every frame's tile
// offsets are fitted (from kept background samples when there are any, without reading the
// image). Several frames at a time; the first failure in frame order ends the stage.

#include <cstddef>
#include <expected>
#include <vector>

#include "base/progress.hpp"
#include "stacking/replay/frame_buffer_pool.hpp"
#include "stacking/replay/replay_context.hpp"

namespace vantu::stacking {

// The work for one frame; the frame itself is not kept in memory, its buffer goes back to
// `buffers`.
std::expected<void, StackError> reread_admitted_frame_task(const ReplayContext& context, FrameBufferPool& buffers,
                                                           std::size_t frame);

// `frames` ascending, at most `workers` in flight: pool jobs when the caller runs pool work,
// else threads; `cancel` (when given) asked after each frame. The context must have a store.
std::expected<void, StackError> reread_admitted_frames_scoped(const ReplayContext& context,
                                                              std::vector<std::size_t> frames, std::size_t workers,
                                                              base::CancelPoll* cancel = nullptr);

}  // namespace vantu::stacking
