/*
 * Answers the core header reader's questions by subscripting a Python object. text and number both
 * fetch through item and then convert; a Python error from either step goes to stops, which drops
 * it or keeps it in stop_error_ and ends the read with HeaderLookupStopped, for from_header to
 * raise.
 */
#include "python/core/wcs_header_lookup.hpp"

#include <limits>

#include "base/result.hpp"
#include "python/binding/converters.hpp"

namespace vantu::python {

using core::HeaderLookupStopped;

bool PythonHeaderLookup::stops(PendingPythonError error) {
    if (error.is_ordinary_exception()) return false;
    stop_error_.emplace(std::move(error));
    return true;
}

std::expected<PyRef, HeaderLookupStopped> PythonHeaderLookup::item(std::string_view keyword) {
    PyRef key = PyRef::steal(
        checked_new(PyUnicode_FromStringAndSize(keyword.data(), static_cast<Py_ssize_t>(keyword.size()))));
    PyRef value = PyRef::steal(PyObject_GetItem(header_, key.get()));
    if (!value) {
        VANTU_RETURN_IF(stops(PendingPythonError::fetch()), HeaderLookupStopped{});
        return PyRef();
    }
    if (value.get() == Py_None) return PyRef();
    return value;
}

core::HeaderLookupResult<std::string> PythonHeaderLookup::text(std::string_view keyword) {
    const PyRef value = VANTU_TRY(item(keyword));
    // A value that is not text counts as absent here, while number below answers NaN for a value
    // of the wrong kind.
    if (!value || !PyUnicode_Check(value.get())) return std::nullopt;
    auto text = to_text(value.get());
    if (text) return std::move(*text);
    VANTU_RETURN_IF(stops(std::move(text).error()), HeaderLookupStopped{});
    return std::nullopt;
}

// A number; NaN for any other value (text, a boolean, an object without a float conversion),
// which the reader refuses.
core::HeaderLookupResult<double> PythonHeaderLookup::number(std::string_view keyword) {
    const PyRef value = VANTU_TRY(item(keyword));
    if (!value) return std::nullopt;
    constexpr double not_a_number = std::numeric_limits<double>::quiet_NaN();
    // bool is a subclass of int in Python, so without this test True would be read as 1.0.
    if (PyBool_Check(value.get()) || PyUnicode_Check(value.get()) || PyBytes_Check(value.get())) return not_a_number;
    auto number = to_f64(value.get());
    if (number) return *number;
    VANTU_RETURN_IF(stops(std::move(number).error()), HeaderLookupStopped{});
    return not_a_number;
}

}  // namespace vantu::python
