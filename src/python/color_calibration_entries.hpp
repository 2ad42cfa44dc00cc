#pragma once

#include <Python.h>

#include "python/pending_error.hpp"

namespace vantu::python {

// Registers the colour calibration group: `gaia_photometry_cone`.
PyResult<void> register_color_calibration(PyObject* module);

}  // namespace vantu::python
