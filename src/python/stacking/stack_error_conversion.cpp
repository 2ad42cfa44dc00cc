/*
 * Wraps an engine stack error's display text as a pending Python stack error.
 */
#include "python/stacking/stack_error_conversion.hpp"

namespace vantu::python {

PendingPythonError stack_error_to_pyerr(const stacking::StackError& error) {
    return PendingPythonError(ErrorKind::stack, error.display());
}

}  // namespace vantu::python
