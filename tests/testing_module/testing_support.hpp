#pragma once

// What the test-only groups share. vantu_testing links its own copy of the binding layer,
// so its class cells start empty: adopting vantu's class objects makes both modules agree
// on what a `vantu.Star` is.

#include <Python.h>

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

#include "python/binding/class_object.hpp"
#include "python/binding/pending_error.hpp"

namespace vantu::testing {

inline int adopt_class(python::ClassDefinition& definition) {
    PyObject* vantu = PyImport_ImportModule("vantu");
    if (vantu == nullptr) return -1;
    PyObject* type = PyObject_GetAttrString(vantu, definition.name);
    Py_DECREF(vantu);
    if (type == nullptr) return -1;
    definition.type = reinterpret_cast<PyTypeObject*>(type);  // kept for the process
    return 0;
}

// 0, or -1 with the registration's error raised.
inline int registrar_result(python::PyResult<void> registered) {
    if (registered) return 0;
    std::move(registered).error().raise();
    return -1;
}

// The median wall time of `repeats` (at least 1) calls, in seconds.
template <class Call>
double median_seconds(Call&& call, int repeats) {
    std::vector<double> times;
    for (int i = 0; i < repeats; ++i) {
        const auto start = std::chrono::steady_clock::now();
        call();
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace vantu::testing
