#pragma once

#include <Python.h>

#include "python/binding/pending_error.hpp"

namespace vantu::python {

// The image-processing group: gaussian_blur to remove_structures, in that order.
PyResult<void> register_imgproc(PyObject* module);

}  // namespace vantu::python
