#pragma once

// SnrSample: one depth reading of a live stack, read-only, made only by the engine.

#include "python/binding/class_object.hpp"
#include "stacking/live/stack_depth.hpp"

namespace vantu::python {

using SnrSampleInstance = FrozenInstance<stacking::DepthReading>;

ClassDefinition& snr_sample_class();

}  // namespace vantu::python
