/*
 * Ties one Python reference to the lifetime of a C++ object that can be moved but not copied.
 */
#pragma once

#include <Python.h>

#include <utility>

#include "python/binding/interpreter_lock.hpp"

namespace vantu::python {

// An owned Python reference; dropped through release_reference, so it may die on any thread.
class PyRef {
public:
    PyRef() noexcept = default;
    // Takes over the reference the caller owns, without raising the count; null gives an empty
    // PyRef.
    static PyRef steal(PyObject* object) noexcept { return PyRef(object); }
    // Adds a reference of its own, so the caller keeps its one. The interpreter lock must be held.
    static PyRef borrow(PyObject* object) noexcept {
        Py_XINCREF(object);
        return PyRef(object);
    }
    PyRef(PyRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    PyRef& operator=(PyRef&& other) noexcept {
        // Without this test a self-move would release the object and then store its pointer again.
        if (this != &other) {
            release_reference(object_);
            object_ = std::exchange(other.object_, nullptr);
        }
        return *this;
    }
    PyRef(const PyRef&) = delete;
    PyRef& operator=(const PyRef&) = delete;
    // Also runs for empty and moved-from objects, so release_reference has to accept null.
    ~PyRef() { release_reference(object_); }

    PyObject* get() const noexcept { return object_; }
    PyObject* release() noexcept { return std::exchange(object_, nullptr); }
    explicit operator bool() const noexcept { return object_ != nullptr; }

private:
    explicit PyRef(PyObject* object) noexcept : object_(object) {}
    PyObject* object_ = nullptr;
};

}  // namespace vantu::python
