#pragma once

#include <Python.h>

#include "python/binding/pending_error.hpp"

namespace vantu::python {

// `solve`
PyResult<void> register_solve(PyObject* module);
// `solve_blind`
PyResult<void> register_solve_blind(PyObject* module);

}  // namespace vantu::python
