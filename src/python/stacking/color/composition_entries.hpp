#pragma once

#include <Python.h>

#include "python/binding/pending_error.hpp"
#include "stacking/stack_error.hpp"

namespace vantu::python {

// A composition or coverage failure as the EngineError callers see, carrying its display text.
PendingPythonError composition_error_to_pyerr(const stacking::StackError& error);

// The composition group: `combine_rgb`, `combine_lrgb`, `combine_narrowband`, `crop_report`.
PyResult<void> register_composition(PyObject* module);

}  // namespace vantu::python
