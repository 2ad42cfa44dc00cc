#pragma once

// The LiveStacker entries that read the stack or finish it: snapshot, measure_depth,
// finish and compatible_calibration.

#include <vector>

#include "python/binding/class_object.hpp"

namespace vantu::python {

std::vector<MethodDefinition> live_stacker_reading_methods();

}  // namespace vantu::python
