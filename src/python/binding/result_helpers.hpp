#pragma once

// Engine results that are neither images nor objects of a module class: new dicts, lists and
// tuples. Every helper hands over the Python objects it is given (in success and failure
// alike) and leaves nothing half-built behind; a value is stored only once it is complete.

#include <Python.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "python/binding/pending_error.hpp"
#include "python/binding/to_python.hpp"

namespace vantu::python {

// Stores `value` (handed over) under `key` through the dict's own item assignment.
PyResult<void> dict_set_object(PyObject* dict, std::string_view key, PyObject* value);

template <class T>
PyResult<void> dict_set_converted(PyObject* dict, std::string_view key, const T& value) {
    PyObject* converted = VANTU_TRY(to_python(value));
    return dict_set_object(dict, key, converted);
}

inline PyResult<void> dict_set_str(PyObject* dict, std::string_view key, std::string_view text) {
    return dict_set_converted(dict, key, text);
}
inline PyResult<void> dict_set_optional_str(PyObject* dict, std::string_view key,
                                            const std::optional<std::string>& text) {
    return dict_set_converted(dict, key, text);
}
inline PyResult<void> dict_set_f64(PyObject* dict, std::string_view key, double value) {
    return dict_set_converted(dict, key, value);
}
inline PyResult<void> dict_set_optional_f64(PyObject* dict, std::string_view key, std::optional<double> value) {
    return dict_set_converted(dict, key, value);
}
inline PyResult<void> dict_set_optional_f32(PyObject* dict, std::string_view key, std::optional<float> value) {
    return dict_set_converted(dict, key, value);
}
inline PyResult<void> dict_set_u64(PyObject* dict, std::string_view key, std::uint64_t value) {
    return dict_set_converted(dict, key, value);
}
inline PyResult<void> dict_set_f64_pair(PyObject* dict, std::string_view key, std::pair<double, double> value) {
    return dict_set_converted(dict, key, value);
}
PyResult<void> dict_set_object_list(PyObject* dict, std::string_view key, std::vector<PyRef> objects);

// The fixed keys.
inline PyResult<void> dict_set_inside(PyObject* dict, bool inside) { return dict_set_converted(dict, "inside", inside); }
// (x, y, width, height)
PyResult<void> dict_set_region(PyObject* dict, std::uint64_t x, std::uint64_t y, std::uint64_t width,
                               std::uint64_t height);
inline PyResult<void> dict_set_dust_transmission(PyObject* dict, std::optional<std::pair<float, float>> transmission) {
    return dict_set_converted(dict, "dust_transmission", transmission);
}
PyResult<void> dict_set_galaxies_lifted(PyObject* dict, const std::vector<std::string>& names);

// Appends `object` (handed over) to the end of `list`.
PyResult<void> list_append_object(PyObject* list, PyObject* object);

inline PyResult<PyObject*> strings_to_pylist(const std::vector<std::string>& texts) { return to_python(texts); }
PyResult<PyObject*> objects_to_pylist(std::vector<PyRef> objects);

// The value under `key`, or an empty reference when the key is absent.
PyResult<PyRef> dict_lookup(PyObject* dict, std::string_view key);
// None for an absent key or a None value, else the interpreter's float conversion of the value.
PyResult<std::optional<double>> dict_get_optional_f64(PyObject* dict, std::string_view key);
// As dict_get_optional_f64; none is ValueError "every Gaia row needs a {key} value".
PyResult<double> gaia_row_required_f64(PyObject* dict, std::string_view key);

}  // namespace vantu::python
