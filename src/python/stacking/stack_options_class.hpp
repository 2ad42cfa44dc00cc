#pragma once

// StackOptions: the stacking configuration built from keyword arguments, checked once and
// never changed; entries that take `options` copy its record.

#include <Python.h>

#include "python/binding/class_object.hpp"
#include "stacking/options/stack_options.hpp"

namespace vantu::python {

using StackOptionsInstance = FrozenInstance<stacking::StackOptions>;

ClassDefinition& stack_options_class();

// The record of a StackOptions object; None or an omitted argument (null) gives the record
// StackOptions() builds. A converter for BoundArguments::get.
PyResult<stacking::StackOptions> stack_options_argument(PyObject* object);

}  // namespace vantu::python
