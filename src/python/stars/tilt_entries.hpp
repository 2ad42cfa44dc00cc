#pragma once

// tilt_analysis(result) and triangle_tilt_analysis(result, *, angle_degrees=0.0): verdicts on
// sensor tilt and field curvature from an existing StarDetectionResult.

#include "python/binding/module_additions.hpp"

namespace vantu::python {

FunctionDefinition& tilt_analysis_function();
FunctionDefinition& triangle_tilt_analysis_function();

}  // namespace vantu::python
