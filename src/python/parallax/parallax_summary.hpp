#pragma once

// `ParallaxVideo.summary`: what preparing the scene found and how the camera was fitted.

#include "parallax/scene/prepared_scene.hpp"
#include "python/binding/pending_error.hpp"

namespace vantu::python {

// A new dict on every call, keys in a fixed order, "fit" last.
PyResult<PyObject*> film_summary_dict(const parallax::PreparationSummary& summary);

}  // namespace vantu::python
