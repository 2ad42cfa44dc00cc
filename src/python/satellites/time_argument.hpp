#pragma once

// The time argument of the satellite entries: Unix seconds (anything with a float value), an
// RFC 3339 str, or a timezone-aware datetime (any object with a non-None `tzinfo` and a
// `timestamp()` method). Called with the interpreter lock held.

#include <Python.h>

#include "python/binding/pending_error.hpp"

namespace vantu::python {

PyResult<double> convert_time_argument(PyObject* object);

}  // namespace vantu::python
