#pragma once

// The wall between CPython and native code. Every entry runs its body inside one of these:
// a result becomes the return value, a PendingPythonError the raised exception, an escaped
// C++ exception InternalFailure (std::bad_alloc: MemoryError). Nothing unwinds into CPython.

#include <Python.h>

#include <utility>

#include "python/binding/interpreter_lock.hpp"
#include "python/binding/pending_error.hpp"

namespace vantu::python {

// Sets the current exception for a C++ exception in flight; aborts if that fails itself.
void raise_boundary_failure() noexcept;
// Reports a C++ exception in flight during deallocation through the unraisable hook.
void report_unraisable_failure() noexcept;

// Body returns PyResult<PyObject*>.
template <class Body>
PyObject* guard_object(Body&& body) noexcept {
    InterpreterLockDepth depth;
    try {
        PyResult<PyObject*> result = std::forward<Body>(body)();
        if (result) return *result;
        std::move(result.error()).raise();
    } catch (...) {
        raise_boundary_failure();
    }
    return nullptr;
}

// Body returns PyResult<Integer>; -1 with an exception set on failure.
template <class Integer, class Body>
Integer guard_integer(Body&& body) noexcept {
    InterpreterLockDepth depth;
    try {
        PyResult<Integer> result = std::forward<Body>(body)();
        if (result) return *result;
        std::move(result.error()).raise();
    } catch (...) {
        raise_boundary_failure();
    }
    return -1;
}

template <class Body>
void guard_deallocation(Body&& body) noexcept {
    InterpreterLockDepth depth;
    try {
        std::forward<Body>(body)();
    } catch (...) {
        report_unraisable_failure();
    }
}

// The entry signatures the method tables take.
template <auto Impl>
PyObject* keywords_entry(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
    return guard_object([&] { return Impl(self, args, kwargs); });
}

template <auto Impl>
PyObject* no_arguments_entry(PyObject* self, PyObject*) noexcept {
    return guard_object([&] { return Impl(self); });
}

template <auto Impl>
PyObject* unary_entry(PyObject* self) noexcept {
    return guard_object([&] { return Impl(self); });
}

// The length slot: Impl returns PyResult<Py_ssize_t>.
template <auto Impl>
Py_ssize_t length_entry(PyObject* self) noexcept {
    return guard_integer<Py_ssize_t>([&] { return Impl(self); });
}

// Method tables hold every entry as a PyCFunction; METH_KEYWORDS tells CPython the real type.
template <auto Impl>
PyCFunction keywords_method() {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&keywords_entry<Impl>));
}

}  // namespace vantu::python
