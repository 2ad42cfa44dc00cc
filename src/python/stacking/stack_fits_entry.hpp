#pragma once

// stack_fits: light-frame files stacked in one call into one output file, reported as a
// StackResult.

#include "python/binding/module_additions.hpp"

namespace vantu::python {

FunctionDefinition& stack_fits_function();

}  // namespace vantu::python
