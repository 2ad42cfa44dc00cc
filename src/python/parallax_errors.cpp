/*
 * Maps message errors to ValueError and all others to RuntimeError, keeping the error's own text.
 */
#include "python/parallax_errors.hpp"

namespace vantu::python {

PendingPythonError parallax_error_to_exception(const parallax::ParallaxError& error) {
    return PendingPythonError(error.is_message() ? ErrorKind::value : ErrorKind::runtime,
                              parallax::parallax_error_text(error));
}

}  // namespace vantu::python
