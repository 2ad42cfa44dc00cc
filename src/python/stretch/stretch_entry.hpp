#pragma once

#include <Python.h>

#include "python/binding/pending_error.hpp"

namespace vantu::python {

// The stretch group: `stretch`.
PyResult<void> register_stretch(PyObject* module);

}  // namespace vantu::python
