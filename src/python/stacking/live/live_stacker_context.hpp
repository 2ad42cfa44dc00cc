#pragma once

// The LiveStacker entries of checkpoint files: save_context and the static open_context.

#include <vector>

#include "python/binding/class_object.hpp"

namespace vantu::python {

std::vector<MethodDefinition> live_stacker_context_methods();

}  // namespace vantu::python
