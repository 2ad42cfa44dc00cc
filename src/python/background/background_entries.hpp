/*
 * Declares the Python class that wraps a fitted background model in a frozen instance, and the
 * calls that add it and the fitting function to a module.
 */
#pragma once

// The class BackgroundModel and the function fit_background.

#include <Python.h>

#include "background/background_model.hpp"
#include "python/binding/class_object.hpp"
#include "python/binding/module_additions.hpp"

namespace vantu::python {

using BackgroundModelInstance = FrozenInstance<background::BackgroundModel>;

ClassDefinition& background_model_class();

PyResult<void> register_background_model_class(PyObject* module);
PyResult<void> register_fit_background(PyObject* module);

}  // namespace vantu::python
