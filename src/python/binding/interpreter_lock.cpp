/*
 * Keeps a per-thread count of how deeply this module holds the interpreter lock and uses it to
 * decide whether a Python reference can be dropped at once. A thread whose count is zero puts the
 * object in a mutex-guarded queue shared by the process. That queue is emptied when a depth guard
 * is built and when a released lock is taken back.
 */
#include "python/binding/interpreter_lock.hpp"

#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

namespace vantu::python {
namespace {

thread_local int lock_depth = 0;

struct PendingReleases {
    std::mutex mutex;
    std::vector<PyObject*> objects;
    std::atomic<bool> any{false};  // lets every entry skip the mutex when nothing is queued
};

PendingReleases& pending_releases() {
    static auto* releases = new PendingReleases();  // never destroyed: threads may outlive exit
    return *releases;
}

}  // namespace

InterpreterLockDepth::InterpreterLockDepth() noexcept {
    ++lock_depth;
    drain_pending_releases();
}

InterpreterLockDepth::~InterpreterLockDepth() { --lock_depth; }

bool InterpreterLockDepth::held_by_this_thread() noexcept { return lock_depth > 0; }

void release_reference(PyObject* object) noexcept {
    if (object == nullptr) return;
    if (lock_depth > 0) {
        Py_DECREF(object);
        return;
    }
    PendingReleases& releases = pending_releases();
    std::lock_guard lock(releases.mutex);
    releases.objects.push_back(object);
    releases.any.store(true, std::memory_order_release);
}

void drain_pending_releases() noexcept {
    PendingReleases& releases = pending_releases();
    if (!releases.any.load(std::memory_order_acquire)) return;
    std::vector<PyObject*> objects;
    {
        std::lock_guard lock(releases.mutex);
        // Swapping takes the whole batch in one step, so the mutex is held only briefly and no
        // Py_DECREF runs under it.
        objects.swap(releases.objects);
        releases.any.store(false, std::memory_order_relaxed);
    }
    // Outside the mutex: a __del__ may re-enter the module and queue more.
    for (PyObject* object : objects) Py_DECREF(object);
}

ReleasedInterpreterLock::ReleasedInterpreterLock() noexcept : saved_depth_(lock_depth) {
    // Zeroed before the lock goes, so a reference dropped on this thread meanwhile is queued.
    lock_depth = 0;
    saved_ = PyEval_SaveThread();
}

ReleasedInterpreterLock::~ReleasedInterpreterLock() {
    // The lock must be back before the depth is restored and the queue drained, since draining
    // runs Py_DECREF.
    PyEval_RestoreThread(saved_);
    lock_depth = saved_depth_;
    drain_pending_releases();
}

}  // namespace vantu::python
