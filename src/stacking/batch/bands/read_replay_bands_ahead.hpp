#pragma once

// The frame window of the normalization refit: whole frames re-read by up to `depth` tasks in
// flight and consumed strictly in list order, even when a later task finishes first. Tasks
// are pool jobs in the caller's pool scope (each after a warm-up read of the frame's files)
// when the caller runs pool work, else threads of a scope of their own. `cancel`, when given,
// is asked on the calling thread after each frame is taken.

#include <cstddef>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <vector>

#include "base/buffer.hpp"
#include "base/progress.hpp"
#include "platform/threads/pool_scope.hpp"
#include "platform/threads/thread_scope.hpp"
#include "stacking/stack_error.hpp"
#include "stacking/tasks/prefetch_files.hpp"
#include "stacking/tasks/stack_task.hpp"

namespace vantu::stacking {

using ReplayedFrame = std::expected<base::Buffer<float>, StackError>;

// What the window asks of the reintegration about frame `frame` of the ledger.
class ReplayFrames {
public:
    // On a pool worker, before the task starts: loads the frame's calibration set on this
    // thread so the task finds it ready; the result is dropped.
    virtual void warm_calibration(std::size_t frame) = 0;
    // The files the frame is read from (none for pixels the caller supplied).
    virtual std::vector<std::filesystem::path> source_files(std::size_t frame) = 0;
    // The work of the frame's task: its samples on the reference grid.
    virtual std::move_only_function<ReplayedFrame()> frame_task(std::size_t frame) = 0;

protected:
    ~ReplayFrames() = default;
};

// `consume(base::Buffer<float>)` takes each frame in list order. Returns the first error in
// list order; later frames' errors are never reported.
template <class Consumer>
std::expected<void, StackError> read_replay_bands_ahead(std::vector<std::size_t> indices, std::size_t depth,
                                                        ReplayFrames& frames, platform::PoolScope* pool,
                                                        Consumer& consume, base::CancelPoll* cancel = nullptr) {
    if (depth == 0) throw std::logic_error("a frame window holds at least one frame");
    platform::ThreadScope threads;
    std::deque<StackTask<ReplayedFrame>> window;
    std::size_t next = 0;
    std::expected<void, StackError> result;
    for (;;) {
        while (next < indices.size() && window.size() < depth) {
            const std::size_t frame = indices[next++];
            if (pool != nullptr) {
                frames.warm_calibration(frame);
                if (auto files = frames.source_files(frame); !files.empty())
                    threads.spawn([files = std::move(files)] { prefetch_files(files); });
            }
            window.push_back(StackTask<ReplayedFrame>::start(frames.frame_task(frame), pool, threads));
        }
        if (window.empty()) break;
        ReplayedFrame samples = window.front().join();
        window.pop_front();
        if (!samples) {
            result = std::unexpected(std::move(samples.error()));
            break;
        }
        consume(std::move(*samples));
        if (cancel != nullptr && cancel->should_stop()) {
            result = std::unexpected(StackError::cancelled());
            break;
        }
    }
    for (auto& task : window) task.abandon();
    window.clear();
    threads.close();
    return result;
}

}  // namespace vantu::stacking
