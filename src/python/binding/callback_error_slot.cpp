/*
 * Keeps at most one Python error behind a mutex, so that several threads can report and one can
 * take it.
 */
#include "python/binding/callback_error_slot.hpp"

namespace vantu::python {

void CallbackErrorSlot::record(PendingPythonError error) {
    // Declared before the lock, so a refused error is destroyed only after the mutex has been
    // released.
    std::optional<PendingPythonError> dropped(std::move(error));
    std::lock_guard lock(mutex_);
    if (!kept_) kept_.swap(dropped);
}

void CallbackErrorSlot::replace(PendingPythonError error) {
    std::optional<PendingPythonError> dropped(std::move(error));
    std::lock_guard lock(mutex_);
    kept_.swap(dropped);
}

bool CallbackErrorSlot::is_set() const {
    std::lock_guard lock(mutex_);
    return kept_.has_value();
}

std::optional<PendingPythonError> CallbackErrorSlot::take() {
    std::lock_guard lock(mutex_);
    return std::exchange(kept_, std::nullopt);
}

}  // namespace vantu::python
