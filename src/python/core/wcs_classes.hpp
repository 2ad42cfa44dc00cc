#pragma once

// The frozen classes Wcs and Solution: the world coordinate model and a plate solution.

#include <Python.h>

#include "core/wcs/solution.hpp"
#include "core/wcs/wcs.hpp"
#include "python/binding/class_object.hpp"
#include "python/binding/module_additions.hpp"

namespace vantu::python {

using WcsInstance = FrozenInstance<core::Wcs>;
using SolutionInstance = FrozenInstance<core::Solution>;

ClassDefinition& wcs_class();
ClassDefinition& solution_class();

// Move an engine value into a new object of its class.
PyResult<PyObject*> new_wcs_object(core::Wcs wcs);
PyResult<PyObject*> new_solution_object(core::Solution solution);

// A `wcs` argument or receiver: a Wcs object, read in place for the call.
PyResult<const core::Wcs*> downcast_wcs(PyObject* object);

// Registers Wcs, then Solution.
PyResult<void> register_wcs_classes(PyObject* module);

}  // namespace vantu::python
