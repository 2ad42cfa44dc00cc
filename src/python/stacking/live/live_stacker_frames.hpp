#pragma once

// LiveStacker.push and LiveStacker.push_fits: one frame each, its disposition returned.

#include <vector>

#include "python/binding/class_object.hpp"

namespace vantu::python {

std::vector<MethodDefinition> live_stacker_push_methods();

}  // namespace vantu::python
