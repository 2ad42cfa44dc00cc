#pragma once

// plan_parallax_tour: an automatic tour of the catalogued objects of a plate-solved image,
// handed back as plain Python objects to edit before making the video.

#include <Python.h>

#include "parallax/tour/planned_stops.hpp"
#include "python/binding/module_additions.hpp"
#include "python/binding/pending_error.hpp"

namespace vantu::python {

FunctionDefinition& plan_parallax_tour_function();

// A new dict in the stop form `tour` takes: name, focus, dolly, zoom, rotate_deg, pan, travel,
// hold, spin_deg, push, title. The depth is left out: a plan without a scene has none.
PyResult<PyObject*> planned_stop_to_dict(const parallax::PlannedStop& planned);

}  // namespace vantu::python
