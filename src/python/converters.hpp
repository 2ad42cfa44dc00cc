#pragma once

// Converters of bound arguments into engine values, one per argument kind. Each returns the
// value or the error; BoundArguments adds the argument's name to a TypeError.

#include <Python.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "python/pending_error.hpp"

namespace vantu::python {

// "'{type}' object cannot be converted to '{target}'"
PendingPythonError type_refusal(PyObject* object, std::string_view target);

PyResult<double> to_f64(PyObject* object);
PyResult<float> to_f32(PyObject* object);
PyResult<std::int64_t> to_i64(PyObject* object);
PyResult<std::int32_t> to_i32(PyObject* object);
PyResult<std::uint64_t> to_u64(PyObject* object);
PyResult<std::uint32_t> to_u32(PyObject* object);
PyResult<std::uint8_t> to_u8(PyObject* object);
PyResult<bool> to_bool(PyObject* object);
PyResult<std::string> to_text(PyObject* object);
// The str's UTF-8 form, borrowed from the object: valid while the object lives.
PyResult<std::string_view> to_text_view(PyObject* object);
// os.fspath, then the filesystem encoding with surrogateescape: paths are bytes on Linux.
PyResult<std::filesystem::path> to_path(PyObject* object);
PyResult<std::pair<double, double>> to_f64_pair(PyObject* object);
PyResult<std::pair<std::uint64_t, std::uint64_t>> to_u64_pair(PyObject* object);
PyResult<std::array<double, 3>> to_f64_triple(PyObject* object);

// A list of items from any sequence but a str, iterated (not indexed), in order.
template <class Converter>
auto to_list(Converter convert) {
    return [convert](PyObject* object) -> PyResult<std::vector<typename std::invoke_result_t<Converter, PyObject*>::value_type>> {
        using Item = typename std::invoke_result_t<Converter, PyObject*>::value_type;
        if (PyUnicode_Check(object)) return py_error(ErrorKind::type, "Can't extract `str` to `Vec`");
        if (!PySequence_Check(object)) return std::unexpected(type_refusal(object, "Sequence"));
        std::vector<Item> items;
        const Py_ssize_t length = PySequence_Size(object);
        if (length < 0)
            PyErr_Clear();
        else
            items.reserve(static_cast<std::size_t>(length));
        PyRef iterator = PyRef::steal(PyObject_GetIter(object));
        if (!iterator) return fetched_py_error();
        while (PyObject* raw = PyIter_Next(iterator.get())) {
            PyRef item = PyRef::steal(raw);
            auto converted = convert(item.get());
            if (!converted) return std::unexpected(std::move(converted).error());
            items.push_back(std::move(*converted));
        }
        if (PyErr_Occurred()) return fetched_py_error();
        return items;
    };
}

}  // namespace vantu::python
