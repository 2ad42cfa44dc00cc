#pragma once

#include <Python.h>

namespace vantu::python {

// Creates the module object and registers everything; null with an exception on failure.
PyObject* create_module() noexcept;

}  // namespace vantu::python
