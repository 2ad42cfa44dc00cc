/*
 * Turns a Python object into Unix seconds by trying three readings in turn: a float value, RFC
 * 3339 text, then an object with a tzinfo and a timestamp method. The number comes first, so an
 * object that converts to float does not reach the later checks. A failed float conversion clears
 * its Python error before the next reading starts.
 */
#include "python/satellites/time_argument.hpp"

#include <string_view>

#include "base/result.hpp"
#include "python/binding/converters.hpp"
#include "python/binding/py_ref.hpp"
#include "python/satellites/satellite_errors.hpp"
#include "satellites/unix_seconds.hpp"

namespace vantu::python {
namespace {

PyResult<double> checked(std::expected<double, satellites::SatelliteError> seconds) {
    if (!seconds) return std::unexpected(raise_satellite_error(std::move(seconds).error()));
    return *seconds;
}

}  // namespace

PyResult<double> convert_time_argument(PyObject* object) {
    const double value = PyFloat_AsDouble(object);
    // PyFloat_AsDouble returns -1.0 on failure, so a genuine -1.0, one second before the epoch, is
    // told apart by the absence of a pending error.
    if (value != -1.0 || !PyErr_Occurred()) return checked_number(value, any_finite);
    PyErr_Clear();
    if (PyUnicode_Check(object)) {
        const std::string_view text = VANTU_TRY(to_text_view(object));
        return checked(satellites::unix_seconds_from_rfc3339(text));
    }
    PyRef tzinfo = PyRef::steal(PyObject_GetAttrString(object, "tzinfo"));
    if (!tzinfo) {
        PyErr_Clear();
        return py_error(ErrorKind::value, "expected Unix seconds, an RFC 3339 string, or a timezone-aware datetime");
    }
    if (tzinfo.get() == Py_None)
        return py_error(ErrorKind::value,
                        "naive datetime is ambiguous; pass a timezone-aware datetime, an RFC 3339 string, or Unix seconds");
    PyRef timestamp = PyRef::steal(PyObject_CallMethod(object, "timestamp", nullptr));
    if (!timestamp) return fetched_py_error();
    const double seconds = PyFloat_AsDouble(timestamp.get());
    if (seconds == -1.0 && PyErr_Occurred()) return fetched_py_error();
    return checked(satellites::checked_unix_seconds(seconds));
}

}  // namespace vantu::python
