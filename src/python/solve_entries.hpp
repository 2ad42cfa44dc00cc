#pragma once

#include <Python.h>

#include "python/pending_error.hpp"

namespace vantu::python {

// `solve`
PyResult<void> register_solve(PyObject* module);

}  // namespace vantu::python
