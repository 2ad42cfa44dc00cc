#pragma once

// The exception a Python callable raised during one engine run, kept until the entry returns,
// and the entry protocol that raises it in place of whatever the engine produced.

#include <Python.h>

#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "python/binding/interpreter_lock.hpp"
#include "python/binding/pending_error.hpp"

namespace vantu::python {

// One per call; shared by the call's progress sinks and cancel polls on any thread. Its mutex
// is never held while the interpreter lock is being taken.
class CallbackErrorSlot {
public:
    // Keeps the error unless one is kept already (the first wins).
    void record(PendingPythonError error);
    // Keeps the error, dropping the one kept before (the last wins).
    void replace(PendingPythonError error);
    bool is_set() const;
    std::optional<PendingPythonError> take();

private:
    mutable std::mutex mutex_;
    std::optional<PendingPythonError> kept_;
};

// The entry protocol: runs `work` (the engine run, handed the call's sinks and polls) with the
// interpreter lock released, takes the lock back, and returns the kept exception if there is
// one, else the work's own outcome (a value, normally the engine's std::expected) for the
// entry to convert.
template <class Work>
PyResult<std::invoke_result_t<Work&>> run_with_callbacks(CallbackErrorSlot& slot, Work&& work) {
    std::optional<std::invoke_result_t<Work&>> outcome;
    {
        ReleasedInterpreterLock released;
        outcome.emplace(work());
    }
    if (auto kept = slot.take()) return std::unexpected(std::move(*kept));
    return std::move(*outcome);
}

}  // namespace vantu::python
