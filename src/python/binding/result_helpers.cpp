/*
 * Builds the dicts and lists handed back to Python and reads optional numbers out of dicts passed
 * in. The setters that take a raw object own it from the call on, whether or not the insert
 * succeeds. Readers go through dict_lookup, which keeps an absent key apart from a failed lookup.
 */
#include "python/binding/result_helpers.hpp"

#include <tuple>

#include "python/binding/converters.hpp"

namespace vantu::python {
namespace {

PyRef key_text(std::string_view key) { return PyRef::steal(*to_python(key)); }  // to_python fails only by throwing

}  // namespace

PyResult<void> dict_set_object(PyObject* dict, std::string_view key, PyObject* value) {
    // Owned before the key is built, so the value is released even if key_text throws.
    // PyObject_SetItem takes its own reference, and this one is dropped on return.
    PyRef owned = PyRef::steal(value);
    PyRef name = key_text(key);
    if (PyObject_SetItem(dict, name.get(), owned.get()) < 0) return fetched_py_error();
    return {};
}

PyResult<void> dict_set_object_list(PyObject* dict, std::string_view key, std::vector<PyRef> objects) {
    PyObject* list = VANTU_TRY(objects_to_pylist(std::move(objects)));
    // Hands over the only reference to the list, so nothing needs releasing here if the insert
    // fails.
    return dict_set_object(dict, key, list);
}

PyResult<void> dict_set_region(PyObject* dict, std::uint64_t x, std::uint64_t y, std::uint64_t width,
                               std::uint64_t height) {
    return dict_set_converted(dict, "region", std::tuple(x, y, width, height));
}

PyResult<void> dict_set_galaxies_lifted(PyObject* dict, const std::vector<std::string>& names) {
    PyObject* list = VANTU_TRY(strings_to_pylist(names));
    return dict_set_object(dict, "galaxies_lifted", list);
}

PyResult<void> list_append_object(PyObject* list, PyObject* object) {
    PyRef owned = PyRef::steal(object);
    if (PyList_Append(list, owned.get()) < 0) return fetched_py_error();
    return {};
}

PyResult<PyObject*> objects_to_pylist(std::vector<PyRef> objects) {
    PyRef list = PyRef::steal(checked_new(PyList_New(static_cast<Py_ssize_t>(objects.size()))));
    // PyList_New leaves its entries unset, and PyList_SetItem takes over each reference, which is
    // why the objects are released into it. An empty vector gives an empty list.
    for (std::size_t i = 0; i < objects.size(); ++i)
        PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), objects[i].release());
    return list.release();
}

// An absent key is a success that holds an empty PyRef, so callers must test the value too. Only
// KeyError counts as absent; any other exception is returned.
PyResult<PyRef> dict_lookup(PyObject* dict, std::string_view key) {
    PyRef name = key_text(key);
    PyRef value = PyRef::steal(PyObject_GetItem(dict, name.get()));
    if (!value) {
        if (!PyErr_ExceptionMatches(PyExc_KeyError)) return fetched_py_error();
        PyErr_Clear();
    }
    return value;
}

// An absent key and an explicit None both give nullopt, while a value that does not convert is an
// error.
PyResult<std::optional<double>> dict_get_optional_f64(PyObject* dict, std::string_view key) {
    const PyRef value = VANTU_TRY(dict_lookup(dict, key));
    if (!value || value.get() == Py_None) return std::nullopt;
    const double number = VANTU_TRY(to_f64(value.get()));
    return number;
}

PyResult<double> gaia_row_required_f64(PyObject* dict, std::string_view key) {
    const std::optional<double> value = VANTU_TRY(dict_get_optional_f64(dict, key));
    // Tests for presence, not for the number, so 0.0 is accepted. None is refused just like an
    // absent key.
    if (!value) return py_error(ErrorKind::value, "every Gaia row needs a " + std::string(key) + " value");
    return *value;
}

}  // namespace vantu::python
