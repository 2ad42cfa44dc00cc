#pragma once

// The keyword options of a parallax video read into a ParallaxOptions, and the items of its
// `tour` and `labels` options. Names and Python types only; ranges are checked afterwards by
// the option checks. Run with the interpreter lock held.

#include <Python.h>

#include "parallax/options/parallax_options.hpp"
#include "python/binding/pending_error.hpp"

namespace vantu::python {

// `options` is the keyword dict in call order, or null for a call without keywords. A None
// value is skipped before its name is looked at; the first failing keyword ends the walk.
PyResult<parallax::ParallaxOptions> parse_parallax_options(PyObject* options);

// A stop text or a stop dict (the form the tour planner returns).
PyResult<parallax::TourStop> parse_tour_stop(PyObject* item);

// (x, y, text) or (x, y, radius, text).
PyResult<parallax::Label> parse_label(PyObject* item);

}  // namespace vantu::python
