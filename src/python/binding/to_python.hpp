/*
 * Turns engine values into Python objects through one overload set, to_python. The scalar and text
 * overloads call the C API, while optionals, pairs, vectors and tuples call to_python again on
 * what they hold, so nested types convert recursively. A pair goes through the tuple form and a
 * vector through to_python_list. The first element that fails ends the conversion with its error,
 * and the PyRef around the container then drops what was already stored.
 */
#pragma once

// Engine values to new Python values: every read builds its result anew, nothing shares
// memory with the engine value.

#include <Python.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "python/binding/pending_error.hpp"

namespace vantu::python {

// A pathlib.Path of the path's bytes (decoded with the filesystem encoding, surrogateescape).
PyResult<PyObject*> path_to_python(const std::filesystem::path& path);

inline PyResult<PyObject*> to_python(double value) { return checked_new(PyFloat_FromDouble(value)); }
inline PyResult<PyObject*> to_python(float value) { return to_python(static_cast<double>(value)); }
// True and False are shared singletons, so a reference of its own is taken and then released to
// the caller, who can drop it like that of a new object.
inline PyResult<PyObject*> to_python(bool value) { return PyRef::borrow(value ? Py_True : Py_False).release(); }
inline PyResult<PyObject*> to_python(std::string_view text) {
    return checked_new(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
}
inline PyResult<PyObject*> to_python(const std::string& text) { return to_python(std::string_view(text)); }
inline PyResult<PyObject*> to_python(const std::filesystem::path& path) { return path_to_python(path); }

template <class Integer>
    requires(std::is_integral_v<Integer> && !std::is_same_v<Integer, bool>)
PyResult<PyObject*> to_python(Integer value) {
    // Widening by signedness keeps the full range: a uint64 of 2^63 sent through long long would
    // reach Python as a negative number.
    if constexpr (std::is_signed_v<Integer>)
        return checked_new(PyLong_FromLongLong(static_cast<long long>(value)));
    else
        return checked_new(PyLong_FromUnsignedLongLong(static_cast<unsigned long long>(value)));
}

// The composite forms, declared first so that each can hold any of the others.
template <class T>
PyResult<PyObject*> to_python(const std::optional<T>& value);
template <class A, class B>
PyResult<PyObject*> to_python(const std::pair<A, B>& values);
template <class T>
PyResult<PyObject*> to_python(const std::vector<T>& values);
template <class... T>
PyResult<PyObject*> to_python(const std::tuple<T...>& values);

template <class T>
PyResult<PyObject*> to_python(const std::optional<T>& value) {
    if (!value) return PyRef::borrow(Py_None).release();
    return to_python(*value);
}

template <class A, class B>
PyResult<PyObject*> to_python(const std::pair<A, B>& values) {
    return to_python(std::tuple<const A&, const B&>(values.first, values.second));
}

// A list of the final length, item i converted from values[i] by `convert`.
template <class T, class Convert>
PyResult<PyObject*> to_python_list(const std::vector<T>& values, Convert convert) {
    PyRef list = PyRef::steal(checked_new(PyList_New(static_cast<Py_ssize_t>(values.size()))));
    for (std::size_t i = 0; i < values.size(); ++i) {
        PyResult<PyObject*> item = convert(values[i]);
        if (!item) return item;
        // PyList_SetItem takes over the item's reference, so it must not be released here as well.
        PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), *item);
    }
    return list.release();
}

template <class T>
PyResult<PyObject*> to_python(const std::vector<T>& values) {
    return to_python_list(values, [](const T& value) { return to_python(value); });
}

template <class... T>
PyResult<PyObject*> to_python(const std::tuple<T...>& values) {
    PyRef tuple = PyRef::steal(checked_new(PyTuple_New(sizeof...(T))));
    std::optional<PendingPythonError> failure;
    Py_ssize_t index = 0;
    // A fold cannot return from the enclosing function, so the first failure is kept and later
    // elements are skipped. With three elements and a failing second one, index ends at 2 and the
    // third is never converted.
    std::apply(
        [&](const auto&... value) {
            ((failure ? void() : [&] {
                 auto item = to_python(value);
                 if (!item)
                     failure.emplace(std::move(item).error());
                 else
                     PyTuple_SetItem(tuple.get(), index, *item);
                 ++index;
             }()),
             ...);
        },
        values);
    if (failure) return std::unexpected(std::move(*failure));
    return tuple.release();
}

}  // namespace vantu::python
