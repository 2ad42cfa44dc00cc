#pragma once

// The one way this layer includes NumPy's C API. The table of API functions is loaded once per
// process, on first need; every helper that touches an array calls load_numpy_api() first.

#include <Python.h>

#define NPY_NO_DEPRECATED_API NPY_2_0_API_VERSION
#define PY_ARRAY_UNIQUE_SYMBOL vantu_numpy_array_api
#ifndef VANTU_NUMPY_API_TABLE_OWNER
#define NO_IMPORT_ARRAY
#endif
#include <numpy/arrayobject.h>

#include "python/binding/pending_error.hpp"

namespace vantu::python {

// Loads the table from `numpy._core.multiarray` (NumPy 2), else `numpy.core.multiarray`. A
// failure is the import's own exception, or ImportError for a table these headers cannot use;
// the next call tries again.
PyResult<void> load_numpy_api();

}  // namespace vantu::python
