#pragma once

// The module's exception classes and the internal-failure exception, each created once per
// process on first need.

#include <Python.h>

#include <stdexcept>
#include <string>

namespace vantu::python {

PyObject* solve_error_type();
PyObject* stack_error_type();
PyObject* engine_error_type();

// Derives from BaseException, so `except Exception` does not swallow it; never a module name.
PyObject* internal_failure_type();

// An invariant of native code that failed while serving a call: becomes InternalFailure at the
// module boundary.
class InternalFailureError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace vantu::python
