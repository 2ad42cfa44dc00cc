#pragma once

#include <Python.h>

#include "python/binding/pending_error.hpp"

namespace vantu::python {

// The module function `detect`.
PyResult<void> register_detect(PyObject* module);

}  // namespace vantu::python
