/*
 * Sorts a satellite error by its class into a Python exception kind and pairs it with the error's
 * text.
 */
#include "python/satellites/satellite_errors.hpp"

namespace vantu::python {

PendingPythonError raise_satellite_error(satellites::SatelliteError error) {
    using satellites::SatelliteErrorClass;
    // A class that matches no case below keeps this starting value and becomes a RuntimeError.
    ErrorKind kind = ErrorKind::runtime;
    switch (satellites::satellite_error_class(error)) {
        case SatelliteErrorClass::file_missing: kind = ErrorKind::file_not_found; break;
        case SatelliteErrorClass::file_io: kind = ErrorKind::io; break;
        case SatelliteErrorClass::invalid_input: kind = ErrorKind::value; break;
        case SatelliteErrorClass::runtime: kind = ErrorKind::runtime; break;
    }
    return PendingPythonError(kind, satellites::satellite_error_text(error));
}

}  // namespace vantu::python
