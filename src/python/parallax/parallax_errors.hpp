#pragma once

// How a ParallaxError reaches Python: the checks of options and inputs as ValueError, a data
// file the caller named and that does not exist as FileNotFoundError, every other failure as
// RuntimeError, each with its display text.

#include "parallax/options/parallax_error.hpp"
#include "python/binding/pending_error.hpp"

namespace vantu::python {

PendingPythonError parallax_error_to_exception(const parallax::ParallaxError& error);

}  // namespace vantu::python
