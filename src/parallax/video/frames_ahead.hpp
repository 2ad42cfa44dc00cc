#pragma once

// The frames of a video drawn ahead of their use on threads of their own, into a ring of
// reused frames, so that drawing goes on while a sink that waits (ffmpeg taking a frame
// through a pipe) takes earlier ones, and a sink that takes a few frames in a burst finds
// them drawn.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "draw/rgb_frame.hpp"
#include "parallax/video/frame_drawer.hpp"

namespace vantu::parallax {

// How frames are drawn ahead: `depth` frames alive at a time, the one taken last among them;
// `drawing_threads` threads of their own draw one frame each at a time, each frame on at most
// `threads_per_frame` pool threads at a time.
struct DrawingAhead {
    std::size_t depth;
    std::size_t drawing_threads;
    std::size_t threads_per_frame;
};

class FramesAhead {
public:
    // Frames are drawn in order of their start from the first take(0) on, none more than
    // depth - 1 past the one last taken; `plan.depth` exceeds `plan.drawing_threads`, which
    // is at least 1.
    FramesAhead(FrameDrawer draw, std::uint64_t frame_count, DrawingAhead plan);
    // Waits for the frames being drawn; those drawn ahead are dropped.
    ~FramesAhead();
    FramesAhead(const FramesAhead&) = delete;
    FramesAhead& operator=(const FramesAhead&) = delete;

    // Frame `index`, once drawn; valid until the next take. Frames are taken in order, each
    // once. Rethrows what drawing it threw.
    const draw::RgbFrame& take(std::uint64_t index);

private:
    void serve(std::stop_token stop);

    FrameDrawer draw_;
    const std::uint64_t frame_count_;
    const DrawingAhead plan_;
    std::vector<draw::RgbFrame> ring_;   // frame i in ring_[i % depth]
    std::vector<std::uint64_t> filled_;  // filled_[slot]: one past the frame drawn there, or 0
    std::mutex mutex_;
    // Drawers wait for a frame they may start, the taker for its frame: a freed slot wakes one
    // drawer, not every drawer and the taker, whose wake-ups would preempt the encoder's threads.
    std::condition_variable_any may_start_;
    std::condition_variable frame_ended_;
    std::uint64_t allowed_ = 0;  // frames below this may be drawn
    std::uint64_t started_ = 0;  // frames below this are drawn or being drawn
    // The first frame whose drawing failed, and how; no frame is started after a failure.
    std::uint64_t failed_ = ~std::uint64_t{0};
    std::exception_ptr failure_;
    std::vector<std::jthread> drawers_;  // last, so that they have stopped before the rest goes
};

}  // namespace vantu::parallax
