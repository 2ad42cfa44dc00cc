/*
 * Reads Python objects into C++ values and returns a failure as a value in the result, not as a
 * C++ exception. The scalar converters let CPython read the object, pass on an error it left set
 * through fetched_py_error, and only then check the wide value against a narrower type or a number
 * range. Pairs, triples and path lists run a scalar converter or to_path over their items and stop
 * at the first failure. The calls into CPython need the interpreter lock and no Python exception
 * already pending, because several converters consult PyErr_Occurred to tell a real -1 from a
 * failure.
 */
#include "python/binding/converters.hpp"

#include <array>
#include <limits>

#include "base/float_text.hpp"
#include "base/path_display.hpp"
#include "base/result.hpp"

namespace vantu::python {
namespace {

constexpr const char* out_of_range_text = "out of range integral type conversion attempted";

// Used while the text of another error is being built, so a failed lookup must not replace that
// error: the exception is cleared and a fixed text stands in. The result is a copy because the
// UTF-8 bytes belong to `name`, which is released on return.
std::string type_name(PyObject* object) {
    PyRef name = PyRef::steal(PyType_GetQualName(Py_TYPE(object)));
    const char* utf8 = name ? PyUnicode_AsUTF8AndSize(name.get(), nullptr) : nullptr;
    if (utf8 == nullptr) {
        PyErr_Clear();
        return "<failed to extract type name>";
    }
    return utf8;
}

template <class Integer>
PyResult<Integer> narrowed(PyResult<long long> wide) {
    // An earlier read error passes through untouched. Integer must be a type whose limits long
    // long can represent: against std::uint64_t's limits a wide -1 would convert to unsigned and
    // slip through as 18446744073709551615.
    if (!wide) return std::unexpected(std::move(wide).error());
    if (*wide < std::numeric_limits<Integer>::min() || *wide > std::numeric_limits<Integer>::max())
        return py_error(ErrorKind::overflow, out_of_range_text);
    return static_cast<Integer>(*wide);
}

// NumPy's bool scalar type ("numpy.bool", or "numpy.bool_" before NumPy 2), told by its module and
// short name.
bool is_numpy_bool(PyObject* object) {
    PyTypeObject* type = Py_TYPE(object);
    PyRef module = PyRef::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "__module__"));
    // A failed lookup counts as "not NumPy's bool" and is cleared, so that to_bool can give its
    // own refusal with no stray exception pending.
    if (!module) {
        PyErr_Clear();
        return false;
    }
    // A class may set `__module__` to something other than a str. That case gives a null name with
    // no exception set, and the clearing below does no harm.
    const char* module_name =
        PyUnicode_Check(module.get()) ? PyUnicode_AsUTF8AndSize(module.get(), nullptr) : nullptr;
    if (module_name == nullptr) {
        PyErr_Clear();
        return false;
    }
    if (std::string_view(module_name) != "numpy") return false;
    PyRef name = PyRef::steal(PyType_GetName(type));
    const char* short_name = name ? PyUnicode_AsUTF8AndSize(name.get(), nullptr) : nullptr;
    if (short_name == nullptr) {
        PyErr_Clear();
        return false;
    }
    return std::string_view(short_name) == "bool_" || std::string_view(short_name) == "bool";
}

}  // namespace

PendingPythonError type_refusal(PyObject* object, std::string_view target) {
    std::string text = "'";
    text += type_name(object);
    text += "' object cannot be converted to '";
    text += target;
    text += "'";
    return PendingPythonError(ErrorKind::type, std::move(text));
}

PyResult<double> to_f64(PyObject* object) {
    // Python ints and objects with `__float__` or `__index__` pass here too, and so do nan and the
    // infinities; finiteness is checked_number's job.
    const double value = PyFloat_AsDouble(object);
    // -1.0 is both a legal value and CPython's error mark, so only a pending exception makes it a
    // failure.
    if (value == -1.0 && PyErr_Occurred()) return fetched_py_error();
    return value;
}

PyResult<float> to_f32(PyObject* object) {
    auto value = to_f64(object);
    if (!value) return std::unexpected(std::move(value).error());
    // A finite double beyond single precision, such as 1e39, becomes infinity here; to_f32_in is
    // the form that refuses it.
    return static_cast<float>(*value);
}

PyResult<std::int64_t> to_i64(PyObject* object) {
    const long long value = PyLong_AsLongLong(object);
    if (value == -1 && PyErr_Occurred()) return fetched_py_error();
    return static_cast<std::int64_t>(value);
}

PyResult<std::int32_t> to_i32(PyObject* object) {
    const long value = PyLong_AsLong(object);
    if (value == -1 && PyErr_Occurred()) return fetched_py_error();
    // Where long has 64 bits, 2147483648 is read without error and refused here; where it has 32,
    // PyLong_AsLong has already reported the overflow.
    return narrowed<std::int32_t>(static_cast<long long>(value));
}

PyResult<std::uint64_t> to_u64(PyObject* object) {
    // PyLong_AsUnsignedLongLong takes only int objects and does not call `__index__`, so
    // integer-like objects are turned into an int first. Negative numbers are then refused by
    // CPython as an overflow.
    PyRef index = PyRef::steal(PyNumber_Index(object));
    if (!index) return fetched_py_error();
    const unsigned long long value = PyLong_AsUnsignedLongLong(index.get());
    // 18446744073709551615 equals the error mark, so that largest value is accepted only because
    // the pending exception is checked as well.
    if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return fetched_py_error();
    return static_cast<std::uint64_t>(value);
}

PyResult<std::uint32_t> to_u32(PyObject* object) {
    auto value = to_u64(object);
    if (!value) return std::unexpected(std::move(value).error());
    if (*value > std::numeric_limits<std::uint32_t>::max()) return py_error(ErrorKind::overflow, out_of_range_text);
    return static_cast<std::uint32_t>(*value);
}

PyResult<std::uint8_t> to_u8(PyObject* object) {
    auto value = to_u64(object);
    if (!value) return std::unexpected(std::move(value).error());
    // The comparison is made on the 64-bit value, before the cast: 255 passes, while 256 is
    // refused instead of wrapping to 0.
    if (*value > std::numeric_limits<std::uint8_t>::max()) return py_error(ErrorKind::overflow, out_of_range_text);
    return static_cast<std::uint8_t>(*value);
}

PyResult<bool> to_bool(PyObject* object) {
    // True and False are single objects, so comparing addresses is enough. Truthiness is not used:
    // the ints 0 and 1 and None end in the refusal below.
    if (object == Py_True) return true;
    if (object == Py_False) return false;
    if (is_numpy_bool(object)) {
        const int truth = PyObject_IsTrue(object);
        if (truth < 0) return fetched_py_error();
        return truth != 0;
    }
    return std::unexpected(type_refusal(object, "bool"));
}

PyResult<std::string_view> to_text_view(PyObject* object) {
    if (!PyUnicode_Check(object)) return std::unexpected(type_refusal(object, "str"));
    Py_ssize_t size = 0;
    // The size is taken from CPython, not by searching for a terminator, so a NUL inside the str
    // stays part of the view. A str with lone surrogates has no UTF-8 form and fails here.
    const char* utf8 = PyUnicode_AsUTF8AndSize(object, &size);
    if (utf8 == nullptr) return fetched_py_error();
    return std::string_view(utf8, static_cast<std::size_t>(size));
}

PyResult<std::string> to_text(PyObject* object) { return std::string(VANTU_TRY(to_text_view(object))); }

PyResult<std::filesystem::path> to_path(PyObject* object) {
    PyRef text = PyRef::steal(PyOS_FSPath(object));
    if (!text) return fetched_py_error();
    // os.fspath may also return bytes, which are refused; the text then names the type of that
    // result, not of the object passed in.
    if (!PyUnicode_Check(text.get())) return std::unexpected(type_refusal(text.get(), "str"));
    PyRef encoded = PyRef::steal(PyUnicode_EncodeFSDefault(text.get()));
    if (!encoded) return fetched_py_error();
    char* bytes = nullptr;
    Py_ssize_t size = 0;
    // Asking for the size makes this call accept bytes with a NUL inside, which leaves the check
    // below to refuse them with its own text. `native` points into `encoded`, so the path must be
    // built before that reference goes.
    if (PyBytes_AsStringAndSize(encoded.get(), &bytes, &size) < 0) return fetched_py_error();
    const std::string_view native(bytes, static_cast<std::size_t>(size));
    // The system would end the name at the NUL and open another file.
    if (native.find('\0') != std::string_view::npos)
        return std::unexpected(PendingPythonError::argument_value_error("embedded null byte"));
    return std::filesystem::path(std::string(native));
}

PyResult<std::vector<std::filesystem::path>> to_path_list(PyObject* object) {
    // bytes must be caught here because it is a sequence of ints: to_list would walk it and
    // complain about its first number. A path-like object is recognised by its `__fspath__`
    // attribute.
    const bool text = PyUnicode_Check(object) || PyBytes_Check(object);
    if (text || PyObject_HasAttrString(object, "__fspath__")) {
        const std::string single = text ? "a single " + type_name(object) : "a single path (" + type_name(object) + ")";
        return py_error(ErrorKind::type, "a list of file paths is needed; " + single +
                                             " is not one (for the frames of a folder pass e.g. "
                                             "sorted(glob.glob(\"lights/*.fits\")))");
    }
    return to_list(to_path)(object);
}

PyResult<std::filesystem::path> to_folder_path(PyObject* object) {
    std::filesystem::path path = VANTU_TRY(to_path(object));
    if (path.empty())
        return std::unexpected(PendingPythonError::argument_value_error("must name a folder, got an empty path"));
    std::error_code error;
    // The error_code overloads report a failed query as false instead of throwing, so a path that
    // cannot be examined is accepted, as is one that does not exist yet.
    if (std::filesystem::exists(path, error) && !std::filesystem::is_directory(path, error))
        return std::unexpected(PendingPythonError::argument_value_error(base::at_path("not a folder", path)));
    return path;
}

namespace {

// The items of a tuple of exactly N items, each read by `convert`.
template <std::size_t N, class Item>
PyResult<std::array<Item, N>> to_tuple_items(PyObject* object, PyResult<Item> (*convert)(PyObject*)) {
    if (!PyTuple_Check(object)) return std::unexpected(type_refusal(object, "tuple"));
    const Py_ssize_t length = PyTuple_Size(object);
    // The length is compared before any item is read. For N = 2, (1, 2, 3) is refused as a value
    // error, whereas a list of two numbers was already refused above as a type error.
    if (length != static_cast<Py_ssize_t>(N))
        return std::unexpected(PendingPythonError::argument_value_error(
            "expected tuple of length " + std::to_string(N) + ", but got tuple of length " + std::to_string(length)));
    std::array<Item, N> items{};
    for (std::size_t i = 0; i < N; ++i) {
        // PyTuple_GetItem lends its reference, so nothing is released here; the tuple keeps the
        // item alive during the conversion.
        auto item = convert(PyTuple_GetItem(object, static_cast<Py_ssize_t>(i)));
        if (!item) return std::unexpected(std::move(item).error());
        items[i] = *item;
    }
    return items;
}

}  // namespace

PyResult<PyObject*> to_callable(PyObject* object) {
    if (PyCallable_Check(object)) return object;
    std::string text = "'";
    text += type_name(object);
    text += "' object is not callable";
    return py_error(ErrorKind::type, std::move(text));
}

PendingPythonError number_range_refusal(double value, const NumberRange& range) {
    std::string text;
    if (!range.item.empty()) text = std::string(range.item) + " ";
    text += "must be a finite number";
    // An infinite bound means "no bound" and is left out of the text: low 0 excluded with high
    // infinite adds only the " > " part. With both finite, the opening bracket follows
    // low_excluded and the closing one is fixed, since high itself is admitted.
    const bool bounded_below = std::isfinite(range.low);
    const bool bounded_above = std::isfinite(range.high);
    if (bounded_below && bounded_above)
        text += std::string(" in ") + (range.low_excluded ? "(" : "[") + base::format_shortest(range.low) + ", " +
                base::format_shortest(range.high) + "]";
    else if (bounded_below)
        text += std::string(range.low_excluded ? " > " : " >= ") + base::format_shortest(range.low);
    else if (bounded_above)
        text += " <= " + base::format_shortest(range.high);
    text += ", got " + base::format_shortest(value);
    return PendingPythonError::argument_value_error(std::move(text));
}

PyResult<double> checked_number(double value, const NumberRange& range) {
    const bool above_low = range.low_excluded ? value > range.low : value >= range.low;
    // isfinite is needed besides the comparisons: with the default range, infinity satisfies both
    // of them. Low 0 refuses 0.0 when excluded and accepts it otherwise.
    if (std::isfinite(value) && above_low && value <= range.high) return value;
    return std::unexpected(number_range_refusal(value, range));
}

PyResult<double> checked_argument(const char* name, double value, const NumberRange& range) {
    auto checked = checked_number(value, range);
    if (!checked) return std::unexpected(wrap_argument_error(name, std::move(checked).error()));
    return checked;
}

PyResult<std::pair<double, double>> to_f64_pair_in(PyObject* object, const NumberRange& first,
                                                   const NumberRange& second) {
    // Both items are converted before either range is checked, so a second item of the wrong type
    // is reported ahead of a first one out of range.
    const auto [a, b] = VANTU_TRY(to_f64_pair(object));
    return std::pair{VANTU_TRY(checked_number(a, first)), VANTU_TRY(checked_number(b, second))};
}

PyResult<std::array<double, 3>> to_f64_triple_in(PyObject* object, const std::array<NumberRange, 3>& ranges) {
    auto items = VANTU_TRY(to_f64_triple(object));
    for (std::size_t i = 0; i < 3; ++i) items[i] = VANTU_TRY(checked_number(items[i], ranges[i]));
    return items;
}

PyResult<std::pair<double, double>> to_f64_pair(PyObject* object) {
    auto items = to_tuple_items<2>(object, to_f64);
    if (!items) return std::unexpected(std::move(items).error());
    return std::pair{(*items)[0], (*items)[1]};
}

PyResult<std::pair<std::uint64_t, std::uint64_t>> to_u64_pair(PyObject* object) {
    auto items = to_tuple_items<2>(object, to_u64);
    if (!items) return std::unexpected(std::move(items).error());
    return std::pair{(*items)[0], (*items)[1]};
}

PyResult<std::array<double, 3>> to_f64_triple(PyObject* object) { return to_tuple_items<3>(object, to_f64); }

}  // namespace vantu::python
