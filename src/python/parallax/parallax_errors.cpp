/*
 * Chooses the Python exception kind by testing for a message first, then for a missing file, with
 * a runtime error as the fallback.
 */
#include "python/parallax/parallax_errors.hpp"

namespace vantu::python {

PendingPythonError parallax_error_to_exception(const parallax::ParallaxError& error) {
    const ErrorKind kind = error.is_message()        ? ErrorKind::value
                           : error.is_missing_file() ? ErrorKind::file_not_found
                                                     : ErrorKind::runtime;
    return PendingPythonError(kind, parallax::parallax_error_text(error));
}

}  // namespace vantu::python
