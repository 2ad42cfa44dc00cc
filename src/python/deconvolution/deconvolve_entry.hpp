#pragma once

#include <Python.h>

#include "python/binding/pending_error.hpp"

namespace vantu::python {

// The deconvolution group: `deconvolve`.
PyResult<void> register_deconvolve(PyObject* module);

}  // namespace vantu::python
