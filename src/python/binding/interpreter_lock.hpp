#pragma once

// Who holds the interpreter lock, as this module counts it, and the references that were
// dropped by threads that did not hold it.

#include <Python.h>

namespace vantu::python {

// Raised by every entry guard and lock bridge for its length; zero on pool threads and on an
// entry's own thread while it has released the lock.
class InterpreterLockDepth {
public:
    InterpreterLockDepth() noexcept;
    ~InterpreterLockDepth();
    InterpreterLockDepth(const InterpreterLockDepth&) = delete;
    InterpreterLockDepth& operator=(const InterpreterLockDepth&) = delete;

    static bool held_by_this_thread() noexcept;
};

// Drops a reference now when this thread holds the lock, else queues it for the next entry.
void release_reference(PyObject* object) noexcept;

// Releases every queued reference; the lock must be held.
void drain_pending_releases() noexcept;

// Releases the interpreter lock for the engine work of an entry and takes it back.
class ReleasedInterpreterLock {
public:
    ReleasedInterpreterLock() noexcept;
    ~ReleasedInterpreterLock();
    ReleasedInterpreterLock(const ReleasedInterpreterLock&) = delete;
    ReleasedInterpreterLock& operator=(const ReleasedInterpreterLock&) = delete;

private:
    PyThreadState* saved_;
    int saved_depth_;
};

// Takes the interpreter lock from any thread (a pool worker, or an entry's thread while the
// lock is released) for one callback, then gives it back.
class AcquiredInterpreterLock {
public:
    AcquiredInterpreterLock() noexcept = default;
    AcquiredInterpreterLock(const AcquiredInterpreterLock&) = delete;
    AcquiredInterpreterLock& operator=(const AcquiredInterpreterLock&) = delete;

private:
    struct EnsuredState {
        PyGILState_STATE state = PyGILState_Ensure();
        ~EnsuredState() { PyGILState_Release(state); }
    };
    // Members are built in order and destroyed in reverse: the depth counts only while the
    // lock is held.
    EnsuredState ensured_;
    InterpreterLockDepth depth_;
};

}  // namespace vantu::python
