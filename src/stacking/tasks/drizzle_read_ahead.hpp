#pragma once

// The read-ahead of the drizzle pass: frames opened by started tasks, handed on strictly in
// the order they were started. Refilling the queue is the caller's.

#include <cstddef>
#include <deque>
#include <expected>
#include <optional>
#include <stdexcept>
#include <utility>

#include "stacking/stack_error.hpp"
#include "stacking/tasks/stack_task.hpp"

namespace vantu::stacking {

template <class Frame>
struct DrizzleReadAhead {
    // One started task per frame not yet handed on; an empty entry breaks the sequence.
    std::deque<std::optional<StackTask<std::expected<Frame, StackError>>>> queue;
    std::size_t position = 0;
    std::size_t end = 0;
    std::optional<StackError> error;  // the error that ended the sequence
};

// The next frame, or none once the sequence is over or a frame failed (the failure then sits
// in `error`).
template <class Frame>
std::optional<Frame> join_drizzle_read_ahead(DrizzleReadAhead<Frame>& state) {
    if (state.position >= state.end) return std::nullopt;
    ++state.position;
    if (state.queue.empty() || !state.queue.front())
        throw std::logic_error("the frame being drizzled was read ahead");
    StackTask<std::expected<Frame, StackError>> task = std::move(*state.queue.front());
    state.queue.pop_front();
    std::expected<Frame, StackError> frame = task.join();
    if (!frame) {
        state.error = std::move(frame.error());
        state.position = state.end;
        return std::nullopt;
    }
    return std::move(*frame);
}

}  // namespace vantu::stacking
