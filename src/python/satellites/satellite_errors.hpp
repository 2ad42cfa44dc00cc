#pragma once

// Satellite errors as Python exceptions: OSError for a file read, ValueError for invalid
// input and unreadable or empty element text, RuntimeError for everything else.

#include "python/binding/pending_error.hpp"
#include "satellites/satellite_error.hpp"

namespace vantu::python {

PendingPythonError raise_satellite_error(satellites::SatelliteError error);

}  // namespace vantu::python
