#pragma once

// choose_reference and checkpoint_depths: planning a stack before building it, the frame
// to build it around and the depths at which to read it.

#include "python/binding/module_additions.hpp"

namespace vantu::python {

FunctionDefinition& checkpoint_depths_function();
FunctionDefinition& choose_reference_function();

}  // namespace vantu::python
