#pragma once

// numpy.ma.MaskedArray arguments. Every entry computes on an array's values, and the values
// under a mask are whatever the producer left there (astropy's sigma_clip hands such arrays
// out), so a masked array is refused rather than read without its mask.

#include <Python.h>

#include "python/binding/pending_error.hpp"

namespace vantu::python {

// The TypeError, which names its argument, when `object` is a numpy.ma.MaskedArray.
PyResult<void> refuse_masked_array(PyObject* object);

}  // namespace vantu::python
