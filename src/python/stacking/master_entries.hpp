#pragma once

// build_bias, build_dark and build_flat: raw calibration frames into one master file written
// with the master header, reported as a MasterResult.

#include "python/binding/module_additions.hpp"

namespace vantu::python {

FunctionDefinition& build_bias_function();
FunctionDefinition& build_dark_function();
FunctionDefinition& build_flat_function();

}  // namespace vantu::python
