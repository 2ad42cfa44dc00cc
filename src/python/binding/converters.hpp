#pragma once

// Converters of bound arguments into engine values, one per argument kind. Each returns the
// value or the error; BoundArguments adds the argument's name to a TypeError.

#include <Python.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "python/binding/pending_error.hpp"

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
// A list of file paths from a sequence of paths; a single str or path-like object is refused
// with a text that says a list is needed (a folder's name is not a list of its frames).
PyResult<std::vector<std::filesystem::path>> to_path_list(PyObject* object);
// A path that does not name an existing file other than a folder, and is not empty.
PyResult<std::filesystem::path> to_folder_path(PyObject* object);
// A callable, borrowed from the call's arguments; anything else: "'int' object is not callable".
PyResult<PyObject*> to_callable(PyObject* object);
PyResult<std::pair<double, double>> to_f64_pair(PyObject* object);
PyResult<std::pair<std::uint64_t, std::uint64_t>> to_u64_pair(PyObject* object);
PyResult<std::array<double, 3>> to_f64_triple(PyObject* object);

// The values a number parameter's meaning admits: always finite, and within [low, high]
// (without `low` itself when `low_excluded`). `item` names the number inside a compound
// argument ("dec" of a centre) in the refusal.
struct NumberRange {
    double low = -std::numeric_limits<double>::infinity();
    double high = std::numeric_limits<double>::infinity();
    bool low_excluded = false;
    std::string_view item = {};
};

inline constexpr NumberRange any_finite{};
inline constexpr NumberRange positive{.low = 0.0, .low_excluded = true};
inline constexpr NumberRange non_negative{.low = 0.0};
constexpr NumberRange between(double low, double high) { return {.low = low, .high = high}; }
constexpr NumberRange at_least(double low) { return {.low = low}; }
constexpr NumberRange named(NumberRange range, std::string_view item) {
    range.item = item;
    return range;
}
inline constexpr NumberRange declination = named(between(-90.0, 90.0), "dec");

// The refusal of a number outside its range, as an argument error that names the parameter:
// "must be a finite number > 0, got nan".
PendingPythonError number_range_refusal(double value, const NumberRange& range);
PyResult<double> checked_number(double value, const NumberRange& range);
// The same for a number an entry checks after other work of its own, naming the parameter.
PyResult<double> checked_argument(const char* name, double value, const NumberRange& range);

// A float parameter that must lie in `range`; the 32-bit form checks the narrowed value, so a
// number too large for single precision is refused rather than stored as infinity.
inline auto to_f64_in(NumberRange range) {
    return [range](PyObject* object) -> PyResult<double> {
        auto value = to_f64(object);
        if (!value) return value;
        return checked_number(*value, range);
    };
}
inline auto to_f32_in(NumberRange range) {
    return [range](PyObject* object) -> PyResult<float> {
        auto value = to_f64(object);
        if (!value) return std::unexpected(std::move(value).error());
        const float narrowed = static_cast<float>(*value);
        if (!std::isfinite(narrowed)) return std::unexpected(number_range_refusal(*value, range));
        auto checked = checked_number(narrowed, range);
        if (!checked) return std::unexpected(std::move(checked).error());
        return narrowed;
    };
}
// A tuple of exactly two numbers, each in its own range.
PyResult<std::pair<double, double>> to_f64_pair_in(PyObject* object, const NumberRange& first,
                                                   const NumberRange& second);
inline auto to_f64_pair_in(NumberRange first, NumberRange second) {
    return [first, second](PyObject* object) { return to_f64_pair_in(object, first, second); };
}
// A tuple of exactly three numbers, each in its own range.
PyResult<std::array<double, 3>> to_f64_triple_in(PyObject* object, const std::array<NumberRange, 3>& ranges);
inline auto to_f64_triple_in(std::array<NumberRange, 3> ranges) {
    return [ranges](PyObject* object) { return to_f64_triple_in(object, ranges); };
}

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
