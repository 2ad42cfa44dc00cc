/*
 * Lets an engine run call Python for progress reports and cancel checks. Reports pass through
 * deliver and polls through ask_python, each under an interpreter lock taken for that one call.
 * Both turn a raised exception into an entry in the shared CallbackErrorSlot, which the next poll
 * reads, so a failing progress callback stops the run at that poll. The sink and poll classes hold
 * the callables and refer to the slot, which must outlive them.
 */
#include "python/binding/progress_bridges.hpp"

#include <variant>

#include "python/binding/result_helpers.hpp"

namespace vantu::python {
namespace {

// Both None and null end as an empty PyRef, so the functions below need to test only for null.
PyRef held_callable(PyObject* callable) { return callable == Py_None ? PyRef() : PyRef::borrow(callable); }

// On success the caller owns the returned dict. On a failed insert the PyRef drops the half-filled
// one.
PyResult<PyObject*> event_dict(const base::ProgressEvent& event) {
    PyRef dict = PyRef::steal(checked_new(PyDict_New()));
    PyResult<void> filled = std::visit(
        [&](const auto& variant) -> PyResult<void> {
            using Variant = std::decay_t<decltype(variant)>;
            if constexpr (std::is_same_v<Variant, base::ProgressEvent::Frame>) {
                VANTU_TRY(dict_set_str(dict.get(), "kind", "frame"));
                VANTU_TRY(dict_set_u64(dict.get(), "done", variant.done));
                return dict_set_u64(dict.get(), "total", variant.total);
            } else {
                // Any alternative other than Frame and Note is labelled "warning", and it needs a
                // `message` member to compile.
                constexpr bool is_note = std::is_same_v<Variant, base::ProgressEvent::Note>;
                VANTU_TRY(dict_set_str(dict.get(), "kind", is_note ? "note" : "warning"));
                return dict_set_str(dict.get(), "message", variant.message);
            }
        },
        event.value);
    if (!filled) return std::unexpected(std::move(filled).error());
    return dict.release();
}

// Calls `progress` with the argument `make_argument` builds; the lock must be held.
template <class MakeArgument>
void deliver(PyObject* progress, CallbackErrorSlot& slot, MakeArgument make_argument) {
    // The argument is a new reference that this function must release. If building it fails, that
    // error is recorded and `progress` is not called.
    auto argument = make_argument();
    if (!argument) return slot.record(std::move(argument).error());
    PyRef owned_argument = PyRef::steal(*argument);
    // The null ends the argument list. The returned object is not looked at, only released.
    PyRef result = PyRef::steal(PyObject_CallFunctionObjArgs(progress, owned_argument.get(), nullptr));
    if (!result) slot.record(PendingPythonError::fetch());
}

// Steps 2 to 7 of a poll; `keep` records or replaces what Python raised.
template <class Keep>
bool ask_python(PyObject* cancel, Keep keep) {
    AcquiredInterpreterLock lock;
    // Comes before the test for a callable, so that signals are handled in a run without one.
    // CPython runs signal handlers only in the main thread; on other threads this call does
    // nothing and returns 0.
    if (PyErr_CheckSignals() < 0) {
        keep(PendingPythonError::fetch());
        return true;
    }
    if (cancel == nullptr) return false;
    PyRef result = PyRef::steal(PyObject_CallNoArgs(cancel));
    if (!result) {
        keep(PendingPythonError::fetch());
        return true;
    }
    // The truth test can run Python code, such as __bool__, and so can raise: -1 is an error and
    // must not be taken for true.
    const int truth = PyObject_IsTrue(result.get());
    if (truth < 0) {
        keep(PendingPythonError::fetch());
        return true;
    }
    return truth != 0;
}

}  // namespace

void report_progress_event(const base::ProgressEvent& event, PyObject* progress, CallbackErrorSlot& slot) {
    // Returns before taking the lock, so a run without a callable does not wait for the
    // interpreter.
    if (progress == nullptr) return;
    AcquiredInterpreterLock lock;
    deliver(progress, slot, [&] { return event_dict(event); });
}

void report_rc_astro_progress(float fraction, PyObject* progress, CallbackErrorSlot& slot) {
    if (progress == nullptr) return;
    AcquiredInterpreterLock lock;
    deliver(progress, slot, [&] { return to_python(fraction); });
}

bool poll_cancel_with_error_slot(PyObject* cancel, CallbackErrorSlot& slot) {
    // The slot is read before the lock is taken. Once it is set, neither signal handlers nor
    // `cancel` run again from this poll.
    if (slot.is_set()) return true;
    return ask_python(cancel, [&](PendingPythonError error) { slot.record(std::move(error)); });
}

// Does not look at the slot first, so its return value covers this poll alone; should_stop adds
// the check for earlier exceptions.
bool poll_cancel_callable(PyObject* cancel, CallbackErrorSlot& slot) {
    return ask_python(cancel, [&](PendingPythonError error) { slot.replace(std::move(error)); });
}

PythonProgressSink::PythonProgressSink(PyObject* progress, CallbackErrorSlot& slot)
    : progress_(held_callable(progress)), slot_(slot) {}

PythonFractionProgress::PythonFractionProgress(PyObject* progress, CallbackErrorSlot& slot)
    : progress_(held_callable(progress)), slot_(slot) {}

PythonCancelPoll::PythonCancelPoll(PyObject* cancel, CallbackErrorSlot& slot, Kept kept)
    : cancel_(held_callable(cancel)), slot_(slot), kept_(kept) {}

bool PythonCancelPoll::should_stop() {
    // An exception kept stops the run even where `cancel` says go on, so nothing is committed
    // after one.
    if (kept_ == Kept::last) return poll_cancel_callable(cancel_.get(), slot_) || slot_.is_set();
    return poll_cancel_with_error_slot(cancel_.get(), slot_);
}

}  // namespace vantu::python
