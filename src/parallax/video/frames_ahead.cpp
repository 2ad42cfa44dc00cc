/*
 * Frames pass through a ring shared, under one mutex, by the taking thread and the drawing
 * threads. Taking a frame raises allowed_; a drawer claims the next number from started_, draws
 * with the mutex released, then records success in filled_ or failure in failed_ and wakes the
 * taker. Frames must be taken from 0 upwards without gaps, because each take gives up the slot of
 * the frame before.
 */
#include "parallax/video/frames_ahead.hpp"

#include <algorithm>
#include <cassert>

#include "platform/threads/pool_share.hpp"

namespace vantu::parallax {

FramesAhead::FramesAhead(FrameDrawer draw, std::uint64_t frame_count, DrawingAhead plan)
    : draw_(draw), frame_count_(frame_count), plan_(plan), ring_(plan.depth), filled_(plan.depth, 0) {
    assert(plan.drawing_threads >= 1 && plan.depth > plan.drawing_threads);
    drawers_.reserve(plan.drawing_threads);
    for (std::size_t i = 0; i < plan.drawing_threads; ++i)
        drawers_.emplace_back([this](std::stop_token stop) { serve(stop); });
}

FramesAhead::~FramesAhead() {
    // A stop request wakes the drawers waiting with its token.
    for (std::jthread& drawer : drawers_) drawer.request_stop();
}

const draw::RgbFrame& FramesAhead::take(std::uint64_t index) {
    const std::size_t slot = index % ring_.size();
    std::unique_lock lock(mutex_);
    // Taking frame `index` hands back the ring slot of the frame before it.
    const std::uint64_t newly_allowed = std::min<std::uint64_t>(frame_count_, index + ring_.size()) - allowed_;
    // With depth 4 and 10 frames, take(0) allows frames 0 to 3, take(1) adds frame 4 in slot 0,
    // and from take(7) on nothing is added.
    allowed_ += newly_allowed;
    if (newly_allowed == 1) may_start_.notify_one();
    if (newly_allowed > 1) may_start_.notify_all();
    // An older frame left in the slot has a smaller number and does not match. A failure further
    // on does not end this wait, so the frames before it are still delivered.
    frame_ended_.wait(lock, [&] { return filled_[slot] == index + 1 || failed_ <= index; });
    if (filled_[slot] != index + 1) std::rethrow_exception(failure_);
    return ring_[slot];
}

void FramesAhead::serve(std::stop_token stop) {
    // Each thread keeps its share, so that a frame's parallel loops stay on it.
    platform::PoolShare share(plan_.threads_per_frame);
    std::unique_lock lock(mutex_);
    while (may_start_.wait(lock, stop, [&] { return failure_ == nullptr && started_ < allowed_; })) {
        const std::uint64_t index = started_++;
        const std::size_t slot = index % ring_.size();
        lock.unlock();
        std::exception_ptr failure;
        try {
            share.run([&] { draw_(index, ring_[slot]); });
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        if (!failure) {
            filled_[slot] = index + 1;
        } else if (index < failed_) {
            // Drawers can fail in any order; the lowest number wins, so the taker gets the failure
            // of the earliest frame.
            failed_ = index;
            failure_ = failure;
        }
        frame_ended_.notify_one();
    }
}

}  // namespace vantu::parallax
