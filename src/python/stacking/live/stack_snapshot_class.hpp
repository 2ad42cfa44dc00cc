#pragma once

// StackSnapshot: an immutable copy of a live stack's images; every array read is a new copy.

#include "python/binding/class_object.hpp"
#include "stacking/live/live_stack.hpp"

namespace vantu::python {

using StackSnapshotInstance = FrozenInstance<stacking::LiveStackImages>;

ClassDefinition& stack_snapshot_class();

}  // namespace vantu::python
