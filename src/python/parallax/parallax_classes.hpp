#pragma once

// The parallax group of the module.

#include <Python.h>

#include "python/binding/pending_error.hpp"

namespace vantu::python {

// Registers ParallaxVideo, ParallaxFrames and plan_parallax_tour, in that order.
PyResult<void> register_parallax_classes(PyObject* module);

}  // namespace vantu::python
