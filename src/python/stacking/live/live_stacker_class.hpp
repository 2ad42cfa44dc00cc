#pragma once

// LiveStacker: one live stack driven from Python until finish consumes it. The borrow
// counter beside the value is the only guard: an overlapping call fails at once.

#include <optional>

#include "python/binding/borrow.hpp"
#include "python/binding/class_object.hpp"
#include "stacking/live/live_stack.hpp"

namespace vantu::python {

// Empty once finished.
using LiveStackerInstance = MutableInstance<std::optional<stacking::LiveStack>>;

ClassDefinition& live_stacker_class();

// A new LiveStacker owning the stack; the stack is released when the object cannot be made.
PyResult<PyObject*> new_live_stacker_object(stacking::LiveStack stack);

// The stack's queued warnings as UserWarnings, oldest first; the lock must be held.
PyResult<void> show_stack_warnings(stacking::LiveStack& stack);

inline constexpr const char* finished_stack_text = "live stack has already been finished";

// The refusal of a finished stack by the entries that raise RuntimeError.
PendingPythonError finished_stack_error();

// The receiver's stack under a borrow held for the whole call, also while the interpreter
// lock is released.
struct SharedLiveStack {
    SharedBorrow borrow;
    const std::optional<stacking::LiveStack>& value;
};
struct ExclusiveLiveStack {
    ExclusiveBorrow borrow;
    std::optional<stacking::LiveStack>& value;
};

PyResult<SharedLiveStack> borrow_live_stacker(PyObject* self);
PyResult<ExclusiveLiveStack> borrow_live_stacker_mut(PyObject* self);

}  // namespace vantu::python
