#pragma once

// The frames of a video drawn and pushed into its sink in order, with progress and a cancel
// poll before each frame; later frames are drawn, a few ahead, while the sink takes one.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>

#include "base/progress.hpp"
#include "parallax/video/frame_drawer.hpp"
#include "parallax/video/frame_sink.hpp"
#include "parallax/video/frames_ahead.hpp"

namespace vantu::parallax {

enum class WriteOutcome { written, stopped };

// How the loop draws ahead with a pool of `pool_threads` (at least 1), for a sink that does
// or does not encode alongside.
DrawingAhead drawing_ahead(std::size_t pool_threads, bool encodes_alongside);

// Polls `cancel`, then pushes each frame in order, then reports a frames-done event (when
// `progress` is given); after the last frame the sink is finished. A sink that waits for its
// output asks `cancel` while it waits, so a stop or Ctrl-C during a long push or finish
// takes effect at once.
// Every callback but `draw` runs on the calling thread; `draw` runs on threads of the
// loop's own. Frames may be drawn before the poll that stops the run, and are then dropped.
// A stop or an error drops the sink unfinished, abandoning its output.
std::expected<WriteOutcome, VideoError> write_frames(std::unique_ptr<FrameSink> sink, std::uint64_t frame_count,
                                                     FrameDrawer draw, base::CancelPoll& cancel,
                                                     base::ProgressSink* progress);

}  // namespace vantu::parallax
