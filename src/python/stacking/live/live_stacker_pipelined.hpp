#pragma once

// LiveStacker.push_fits_pipelined: many frame files, prepared in parallel and admitted in order.

#include "python/binding/class_object.hpp"

namespace vantu::python {

MethodDefinition live_stacker_pipelined_push_method();

}  // namespace vantu::python
