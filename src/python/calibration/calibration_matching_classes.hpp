#pragma once

// The classes FrameSignature and MatchTolerances, and the argument converters of their values.

#include <Python.h>

#include "calibration/frame_signature.hpp"
#include "calibration/match_tolerances.hpp"
#include "python/binding/class_object.hpp"

namespace vantu::python {

using FrameSignatureInstance = FrozenInstance<calibration::FrameSignature>;
using MatchTolerancesInstance = FrozenInstance<calibration::MatchTolerances>;

ClassDefinition& frame_signature_class();
ClassDefinition& match_tolerances_class();

// A copy of the value of a FrameSignature (or subclass) instance.
PyResult<calibration::FrameSignature> frame_signature_argument(PyObject* object);
// A copy of the value of a MatchTolerances (or subclass) instance.
PyResult<calibration::MatchTolerances> match_tolerances_argument(PyObject* object);

}  // namespace vantu::python
