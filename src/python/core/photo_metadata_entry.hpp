#pragma once

#include <Python.h>

#include "python/binding/pending_error.hpp"

namespace vantu::python {

// Registers `read_photo_metadata`.
PyResult<void> register_photo_metadata(PyObject* module);

}  // namespace vantu::python
