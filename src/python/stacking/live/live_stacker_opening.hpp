#pragma once

// The ways of making a LiveStacker: from a reference frame file (the constructor), from
// prepared pixels, and aligned to a shared reference image.

#include <Python.h>

#include <vector>

#include "python/binding/class_object.hpp"
#include "python/binding/parameters.hpp"

namespace vantu::python {

const ParameterSpec& live_stacker_constructor_spec();
PyObject* live_stacker_constructor_entry(PyTypeObject* type, PyObject* args, PyObject* kwargs) noexcept;

// from_array, open_fits_with_reference_image and open_fits_with_reference_image_candidates.
std::vector<MethodDefinition> live_stacker_openers();

}  // namespace vantu::python
