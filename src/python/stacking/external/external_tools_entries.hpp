#pragma once

#include <Python.h>

#include "python/binding/pending_error.hpp"

namespace vantu::python {

// The external-tools group: RcAstroParameter, RcAstroSchema, RcAstroRun, rc_astro_locate,
// rc_astro_tool_schema, rc_astro_process_file, rc_astro_split_stars.
PyResult<void> register_rc_astro_bindings(PyObject* module);

}  // namespace vantu::python
