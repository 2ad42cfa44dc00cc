#pragma once

// The starless and stars arguments of a parallax video: a path, taken down to be loaded later
// with the interpreter lock released, or an array copied at once into an engine image.

#include <Python.h>

#include "image_io/rgb_float_image.hpp"
#include "python/binding/pending_error.hpp"

namespace vantu::python {

// A str or path-like object, or a (height, width, 3) float32 or uint8 array of any layout;
// `name` ("starless" or "stars") names the argument in the ValueErrors.
PyResult<image_io::ImageSource> parse_image_argument(PyObject* value, const char* name);

// An array without one finite sample would film as nothing at all: ValueError naming it.
PyResult<void> refuse_without_finite_sample(const image_io::ImageSource& source, const char* name);

}  // namespace vantu::python
