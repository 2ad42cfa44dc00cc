#pragma once

// The parallax group of the module.

#include <Python.h>

#include "python/pending_error.hpp"

namespace vantu::python {

// Registers plan_parallax_tour.
PyResult<void> register_parallax_classes(PyObject* module);

}  // namespace vantu::python
