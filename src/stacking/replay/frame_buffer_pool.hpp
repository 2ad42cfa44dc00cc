#pragma once

// Sample buffers handed back by frames a reader is done with, for the next frame read back,
// so a stage that reads many frames does not fault fresh pages in for each.

#include <mutex>
#include <utility>
#include <vector>

#include "base/buffer.hpp"

namespace vantu::stacking {

class FrameBufferPool {
public:
    // A returned buffer, or an empty one.
    base::Buffer<float> take() {
        std::lock_guard held(lock_);
        if (buffers_.empty()) return {};
        base::Buffer<float> buffer = std::move(buffers_.back());
        buffers_.pop_back();
        return buffer;
    }

    void give(base::Buffer<float> buffer) {
        std::lock_guard held(lock_);
        buffers_.push_back(std::move(buffer));
    }

private:
    std::mutex lock_;
    std::vector<base::Buffer<float>> buffers_;
};

}  // namespace vantu::stacking
