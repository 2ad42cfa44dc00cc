#pragma once

#include <Python.h>

#include "core/star.hpp"
#include "python/binding/class_object.hpp"
#include "python/binding/module_additions.hpp"

namespace vantu::python {

using StarInstance = FrozenInstance<core::Star>;
ClassDefinition& star_class();

// The `stars` argument of the solvers: Star objects or (x, y, flux) tuples from any
// iterable, brightest first.
PyResult<core::StarList> extract_star_list(PyObject* stars);

PyResult<void> register_star_class(PyObject* module);

}  // namespace vantu::python
