#pragma once

// DrizzleResult: a drizzled stack, read-only, with `write_fits` to save its image.

#include "python/binding/class_object.hpp"
#include "stacking/drizzle/drizzle_result.hpp"

namespace vantu::python {

using DrizzleResultInstance = FrozenInstance<stacking::DrizzleResult>;

ClassDefinition& drizzle_result_class();

}  // namespace vantu::python
