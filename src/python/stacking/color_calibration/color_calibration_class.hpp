#pragma once

// The frozen class ColorCalibration: a fitted colour calibration, its diagnostics and
// `apply`. Instances come only from `calibrate_color`.

#include <Python.h>

#include "python/binding/class_object.hpp"
#include "stacking/color_calibration/color_calibration.hpp"

namespace vantu::python {

using ColorCalibrationInstance = FrozenInstance<stacking::ColorCalibration>;

ClassDefinition& color_calibration_class();

}  // namespace vantu::python
