#pragma once

#include <Python.h>

#include "python/binding/pending_error.hpp"

namespace vantu::python {

// Registers the colour calibration group: the class `ColorCalibration`, the functions
// `gaia_photometry_cone`, `gaia_photometry_catalog_cone`, `calibrate_color`, then `SOLAR_BP_RP`.
PyResult<void> register_color_calibration(PyObject* module);

}  // namespace vantu::python
