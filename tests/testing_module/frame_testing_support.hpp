#pragma once

// What the frame's test-only groups share: the method-table cast of keyword entries and the
// registrar's int result.

#include <Python.h>

#include <utility>

#include "python/pending_error.hpp"

namespace vantu::testing {

inline PyCFunction keywords_function(PyObject* (*entry)(PyObject*, PyObject*, PyObject*) noexcept) {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(entry));
}

template <class Entry>
PyCFunction no_arguments_function(Entry entry) {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(entry));
}

// 0, or -1 with the registration's error raised.
inline int registrar_result(python::PyResult<void> registered) {
    if (registered) return 0;
    std::move(registered).error().raise();
    return -1;
}

}  // namespace vantu::testing
