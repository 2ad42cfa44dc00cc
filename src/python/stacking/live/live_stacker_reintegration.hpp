#pragma once

// The LiveStacker entries of reintegration: retain_frames_for_reintegration and reintegrate.

#include <vector>

#include "python/binding/class_object.hpp"

namespace vantu::python {

std::vector<MethodDefinition> live_stacker_reintegration_methods();

}  // namespace vantu::python
