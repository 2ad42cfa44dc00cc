#pragma once

#include <Python.h>

#include "python/binding/pending_error.hpp"

namespace vantu::python {

// FrameSignature, MatchTolerances and the eleven calibration-matching functions.
PyResult<void> register_calibration_matching(PyObject* module);

}  // namespace vantu::python
