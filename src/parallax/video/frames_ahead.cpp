#include "parallax/video/frames_ahead.hpp"

#include <algorithm>
#include <cassert>

namespace vantu::parallax {

FramesAhead::FramesAhead(FrameDrawer draw, std::uint64_t frame_count, DrawingAhead plan)
    : draw_(draw),
      frame_count_(frame_count),
      ring_(plan.depth),
      share_(plan.drawing_threads),
      drawer_([this](std::stop_token stop) { serve(stop); }) {
    assert(plan.depth >= 2);
}

FramesAhead::~FramesAhead() {
    drawer_.request_stop();
    changed_.notify_all();
}

const draw::RgbFrame& FramesAhead::take(std::uint64_t index) {
    std::unique_lock lock(mutex_);
    // Taking frame `index` hands back the ring slot of the frame before it.
    allowed_ = std::min<std::uint64_t>(frame_count_, index + ring_.size());
    changed_.notify_all();
    changed_.wait(lock, [&] { return drawn_ > index || failure_ != nullptr; });
    if (drawn_ <= index) std::rethrow_exception(failure_);
    return ring_[index % ring_.size()];
}

void FramesAhead::serve(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (changed_.wait(lock, stop, [&] { return failure_ == nullptr && drawn_ < allowed_; })) {
        const std::uint64_t index = drawn_;
        draw::RgbFrame& frame = ring_[index % ring_.size()];
        lock.unlock();
        std::exception_ptr failure;
        try {
            share_.run([&] { draw_(index, frame); });
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        if (failure) failure_ = failure;
        else drawn_ = index + 1;
        changed_.notify_all();
    }
}

}  // namespace vantu::parallax
