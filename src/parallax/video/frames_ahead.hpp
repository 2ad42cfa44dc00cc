#pragma once

// The frames of a video drawn ahead of their use on a thread of their own, into a ring of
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
#include "platform/pool_share.hpp"

namespace vantu::parallax {

// How frames are drawn ahead: `depth` frames alive at a time, the one taken last among them;
// each drawn by at most `drawing_threads` pool threads at a time.
struct DrawingAhead {
    std::size_t depth;
    std::size_t drawing_threads;
};

class FramesAhead {
public:
    // Frames are drawn in order from the first take(0) on, none more than depth - 1 past the
    // one last taken; `plan.depth` is at least 2.
    FramesAhead(FrameDrawer draw, std::uint64_t frame_count, DrawingAhead plan);
    // Waits for the frame being drawn; those drawn ahead are dropped.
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
    std::vector<draw::RgbFrame> ring_;  // frame i in ring_[i % depth]
    platform::PoolShare share_;
    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::uint64_t allowed_ = 0;   // frames below this may be drawn
    std::uint64_t drawn_ = 0;     // frames below this are drawn
    std::exception_ptr failure_;  // of drawing frame drawn_, which ends the drawing
    std::jthread drawer_;  // last, so that it has stopped before the rest goes
};

}  // namespace vantu::parallax
