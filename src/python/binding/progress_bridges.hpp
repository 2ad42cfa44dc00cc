#pragma once

// The Python side of an engine run's progress sink and cancel poll. Each report and each poll
// takes the interpreter lock for itself alone, from whatever thread it is made on; whatever
// Python raises there is kept in the call's CallbackErrorSlot and never reaches the engine.

#include <Python.h>

#include "base/progress.hpp"
#include "python/binding/callback_error_slot.hpp"
#include "python/binding/py_ref.hpp"

namespace vantu::python {

// Hands `event` to `progress` as a new dict ("kind" first); nothing at all without a callable.
void report_progress_event(const base::ProgressEvent& event, PyObject* progress, CallbackErrorSlot& slot);
// Hands the fraction to `progress` as a float.
void report_rc_astro_progress(float fraction, PyObject* progress, CallbackErrorSlot& slot);

// True at once when the slot holds an exception; otherwise runs the pending signal handlers
// (so Ctrl-C stops a run without a cancel callable), then asks `cancel` for its truth value.
// Anything raised is recorded (the first wins) and stops the run.
bool poll_cancel_with_error_slot(PyObject* cancel, CallbackErrorSlot& slot);
// The poll of master building: calls `cancel` at every poll, and the last exception wins.
bool poll_cancel_callable(PyObject* cancel, CallbackErrorSlot& slot);

// The optional callables of an entry: None or absent is no callable. They are held for the
// engine run and may be dropped on any thread.
class PythonProgressSink final : public base::ProgressSink {
public:
    PythonProgressSink(PyObject* progress, CallbackErrorSlot& slot);
    void report(const base::ProgressEvent& event) override { report_progress_event(event, progress_.get(), slot_); }

private:
    PyRef progress_;
    CallbackErrorSlot& slot_;
};

class PythonFractionProgress final : public base::FractionProgress {
public:
    PythonFractionProgress(PyObject* progress, CallbackErrorSlot& slot);
    void report(float fraction) override { report_rc_astro_progress(fraction, progress_.get(), slot_); }

private:
    PyRef progress_;
    CallbackErrorSlot& slot_;
};

class PythonCancelPoll final : public base::CancelPoll {
public:
    enum class Kept { first, last };  // `last`: the poll of master building
    PythonCancelPoll(PyObject* cancel, CallbackErrorSlot& slot, Kept kept = Kept::first);
    bool should_stop() override;

private:
    PyRef cancel_;
    CallbackErrorSlot& slot_;
    Kept kept_;
};

}  // namespace vantu::python
