#pragma once

#include <Python.h>

#include "python/binding/pending_error.hpp"

namespace vantu::python {

// The star-measurement group: its classes, then its functions.
PyResult<void> register_stars_bindings(PyObject* module);

}  // namespace vantu::python
