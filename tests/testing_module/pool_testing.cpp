// limit_workers(n): caps the pool at n threads (0 lifts the cap).
#include <Python.h>

#include "platform/threads/thread_pool.hpp"

namespace vantu::testing {
namespace {

PyObject* limit_workers(PyObject*, PyObject* count) noexcept {
    const Py_ssize_t workers = PyLong_AsSsize_t(count);
    // -1 is both the error return of PyLong_AsSsize_t and a possible argument. A pending
    // exception, such as the TypeError for a string, is kept; a plain negative number gets the
    // ValueError.
    if (workers < 0) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_ValueError, "workers must be at least 0");
        return nullptr;
    }
    platform::limit_workers_for_tests(static_cast<std::size_t>(workers));
    Py_RETURN_NONE;
}

PyMethodDef methods[] = {
    {"limit_workers", limit_workers, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// Returns 0, or -1 with a Python exception set.
int register_pool_testing(PyObject* module) { return PyModule_AddFunctions(module, methods); }

}  // namespace vantu::testing
