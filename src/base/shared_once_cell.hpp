#pragma once

// A cell filled at most once with a shared read-only value: several threads may compute a
// value at once; the first stored wins and every caller gets that one. Movable, not copyable.

#include <memory>
#include <mutex>

namespace vantu::base {

template <class T>
class SharedOnceCell {
public:
    // The stored value, or null while the cell is empty.
    std::shared_ptr<const T> get() const {
        std::lock_guard lock(state_->mutex);
        return state_->value;
    }

    // Stores `value` unless the cell is already filled; returns what the cell holds.
    std::shared_ptr<const T> set_if_empty(std::shared_ptr<const T> value) {
        std::lock_guard lock(state_->mutex);
        if (!state_->value) state_->value = std::move(value);
        return state_->value;
    }

private:
    struct State {
        mutable std::mutex mutex;
        std::shared_ptr<const T> value;
    };
    std::unique_ptr<State> state_ = std::make_unique<State>();
};

}  // namespace vantu::base
