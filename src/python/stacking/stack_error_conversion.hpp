#pragma once

// An engine StackError raised in Python as vantu.StackError, its display text the only argument.

#include "python/binding/pending_error.hpp"
#include "stacking/stack_error.hpp"

namespace vantu::python {

PendingPythonError stack_error_to_pyerr(const stacking::StackError& error);

}  // namespace vantu::python
