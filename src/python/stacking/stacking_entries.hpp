#pragma once

// The stacking group: its classes, functions and the exception StackError, in their fixed order.

#include <Python.h>

#include "python/binding/pending_error.hpp"

namespace vantu::python {

PyResult<void> register_stacking(PyObject* module);

}  // namespace vantu::python
