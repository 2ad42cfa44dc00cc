// Test-only entries of the satellite toolkit, for comparison against python-sgp4, erfa,
// astropy and datetime from pytest. Instants are int64 microseconds since 1970-01-01 TAI.
//   tle_read(line1, line2[, name_line]) -> dict of the record's fields
//   omm_read(text) -> list of dicts
//   sgp4_propagate_tles([(line1, line2), ...], instants) -> list of (positions, velocities, errors)
//   sgp4_propagate_omm(text, instants) -> the same for every element of the OMM array
//   leap_offset_of_instant(t), leap_offset_of_utc(u) -> microseconds
//   instant_from_utc(u), utc_from_instant(t) -> microseconds
//   earth_orientation(mjd[, table_text]) -> (dut1, xp, yp) or None
//   rfc3339_read(text) -> instant
//   sgp4_time_all(text, instants) -> seconds spent propagating every OMM element set at the
//       instants, in parallel over the elements on the pool (for the benchmark)
// `instants` is any buffer of int64; positions, velocities (float64, 3 per instant) and errors
// (int32) come back as bytes. Refusals raise ValueError with the reader's text.
#include <Python.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/threads/thread_pool.hpp"
#include "satellites/toolkit/leap_seconds.hpp"
#include "satellites/toolkit/omm_reader.hpp"
#include "satellites/toolkit/rfc3339.hpp"
#include "satellites/toolkit/sgp4_propagation.hpp"
#include "satellites/toolkit/time_table_text.hpp"
#include "satellites/toolkit/tle_reader.hpp"

namespace vantu::testing {
namespace {

using namespace satellites::toolkit;

// Sets ValueError and returns null, so an entry can refuse its input with a single `return
// value_error(...)`. The text is passed on as a C string, so it ends at its first NUL.
PyObject* value_error(const std::string& text) {
    PyErr_SetString(PyExc_ValueError, text.c_str());
    return nullptr;
}

// Fills `out` with a view of the UTF-8 form that CPython caches inside the str object itself.
// Nothing is copied, so the view is good only while `object` is alive; the callers rely on their
// argument tuple to hold it. On false, a Python exception is already set, for instance for a str
// with lone surrogates, which has no UTF-8 form.
bool text_of(PyObject* object, std::string_view& out) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(object, &size);
    if (data == nullptr) return false;
    // The size is carried along, so a NUL inside the text does not cut the view short.
    out = std::string_view(data, static_cast<std::size_t>(size));
    return true;
}

// Returns a new reference in either case. A missing value becomes None while a present but empty
// one stays an empty str, so a test can tell the two apart.
PyObject* optional_text(const std::optional<std::string>& text) {
    if (!text) Py_RETURN_NONE;
    return PyUnicode_FromStringAndSize(text->data(), static_cast<Py_ssize_t>(text->size()));
}

// Builds a dict from (key, new reference) pairs; null when any value is null.
PyObject* dict_of(std::initializer_list<std::pair<const char*, PyObject*>> items) {
    PyObject* dict = PyDict_New();
    bool failed = dict == nullptr;
    // The loop runs to the end even after a failure, because this function owns each value it was
    // given. If the second of three values is null, the third is not inserted but its reference is
    // still dropped.
    for (const auto& [key, value] : items) {
        // The null test comes first, since a null value must not reach PyDict_SetItemString. The
        // dict takes its own reference to what it stores, which is why ours is released on the
        // next line in the success case too.
        if (value == nullptr || failed || PyDict_SetItemString(dict, key, value) < 0) failed = true;
        Py_XDECREF(value);
    }
    // Whoever produced the null value, or the failed insert, has already set the exception, so
    // returning null is enough here.
    if (failed) {
        Py_XDECREF(dict);
        return nullptr;
    }
    return dict;
}

PyObject* tle_dict(const TleRecord& r) {
    // All the values are created before dict_of runs, and it takes over their references; a
    // conversion that fails simply arrives there as null. `classification` is a single char
    // without a terminator, so it is passed by address with a length of 1.
    return dict_of({
        {"name", PyUnicode_FromStringAndSize(r.name.data(), static_cast<Py_ssize_t>(r.name.size()))},
        {"designator", PyUnicode_FromStringAndSize(r.designator.data(), static_cast<Py_ssize_t>(r.designator.size()))},
        {"catalog_number", PyLong_FromUnsignedLong(r.catalog_number)},
        {"classification", PyUnicode_FromStringAndSize(&r.classification, 1)},
        {"epoch_utc_us", PyLong_FromLongLong(r.epoch_utc_us)},
        {"mean_motion_dot", PyFloat_FromDouble(r.mean_motion_dot)},
        {"mean_motion_ddot", PyFloat_FromDouble(r.mean_motion_ddot)},
        {"bstar", PyFloat_FromDouble(r.bstar)},
        {"ephemeris_type", PyLong_FromLong(r.ephemeris_type)},
        {"element_set_number", PyLong_FromLong(r.element_set_number)},
        {"inclination_deg", PyFloat_FromDouble(r.inclination_deg)},
        {"right_ascension_deg", PyFloat_FromDouble(r.right_ascension_deg)},
        {"eccentricity", PyFloat_FromDouble(r.eccentricity)},
        {"argument_of_perigee_deg", PyFloat_FromDouble(r.argument_of_perigee_deg)},
        {"mean_anomaly_deg", PyFloat_FromDouble(r.mean_anomaly_deg)},
        {"mean_motion_rev_per_day", PyFloat_FromDouble(r.mean_motion_rev_per_day)},
        {"revolution_number", PyLong_FromLongLong(r.revolution_number)},
    });
}

PyObject* omm_dict(const OmmRecord& r) {
    PyObject* norad = nullptr;
    // The number is optional in the record. None needs a new reference of its own, because dict_of
    // releases each value it receives; a borrowed None would be released once too often.
    if (r.norad_cat_id) norad = PyLong_FromUnsignedLong(*r.norad_cat_id);
    else norad = Py_NewRef(Py_None);
    return dict_of({
        {"OBJECT_NAME", optional_text(r.object_name)},
        {"OBJECT_ID", optional_text(r.object_id)},
        {"NORAD_CAT_ID", norad},
        {"epoch_utc_us", PyLong_FromLongLong(r.epoch_utc_us)},
        {"MEAN_MOTION", PyFloat_FromDouble(r.mean_motion)},
        {"ECCENTRICITY", PyFloat_FromDouble(r.eccentricity)},
        {"BSTAR", PyFloat_FromDouble(r.bstar)},
    });
}

PyObject* tle_read(PyObject*, PyObject* args) {
    PyObject *line1, *line2, *name = nullptr;
    // The format `UU|U` accepts only str objects and hands out borrowed references. `name` starts
    // as null because the parser leaves it untouched when the third argument is absent, and the
    // code below uses that to choose the reader.
    if (!PyArg_ParseTuple(args, "UU|U", &line1, &line2, &name)) return nullptr;
    std::string_view a, b, n;
    // The `||` chain stops at the first text that fails to convert, so the exception that is set
    // belongs to that one. `n` stays empty when no name line was given.
    if (!text_of(line1, a) || !text_of(line2, b) || (name != nullptr && !text_of(name, n))) return nullptr;
    // Passing a name line, even an empty one, selects the three-line reader; leaving it out
    // selects the two-line reader. Both give the same result type, so the refusal and the dict are
    // handled once below.
    auto record = name != nullptr ? read_three_line_record(n, a, b) : read_two_line_record(a, b);
    if (!record) return value_error(record.error());
    return tle_dict(*record);
}

PyObject* omm_read(PyObject*, PyObject* text) {
    std::string_view t;
    if (!text_of(text, t)) return nullptr;
    // The whole text is read before a Python list exists, so a refusal raises ValueError and no
    // partial list is ever returned.
    auto records = read_omm_json(t);
    if (!records) return value_error(records.error());
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(records->size()));
    if (list == nullptr) return nullptr;
    for (std::size_t i = 0; i < records->size(); ++i) {
        PyObject* item = omm_dict((*records)[i]);
        if (item == nullptr) {
            // Slots of a new list start out null, and releasing the list skips those, so a
            // half-filled list can be dropped with one call. The exception from omm_dict stays set
            // for the caller.
            Py_DECREF(list);
            return nullptr;
        }
        // PyList_SET_ITEM takes over the reference to `item`, so it must not be released here. It
        // also skips the checks of PyList_SetItem, which is fine for a fresh list filled once per
        // index.
        PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), item);
    }
    return list;
}

// Copies the caller's buffer into a vector, so the propagation does not depend on Python memory
// afterwards. False means that an exception is set.
bool instants_of(PyObject* object, std::vector<Instant>& out) {
    Py_buffer view;
    // PyBUF_SIMPLE asks for one contiguous run of bytes and gives no item format. The element type
    // is therefore not looked at here: the caller must pass 64-bit integers in native byte order.
    if (PyObject_GetBuffer(object, &view, PyBUF_SIMPLE) < 0) return false;
    // The length of the view is in bytes, not items: 24 bytes make three instants of 8 bytes each.
    out.resize(static_cast<std::size_t>(view.len) / sizeof(Instant));
    std::memcpy(out.data(), view.buf, out.size() * sizeof(Instant));
    // Each successful PyObject_GetBuffer needs this release; without it the exporter, such as a
    // bytearray, stays locked against resizing.
    PyBuffer_Release(&view);
    return true;
}

template <class T>
PyObject* bytes_of(const std::vector<T>& values) {
    // Copies the raw memory of the vector in native byte order, so Python must decode it with the
    // matching type. Two instants give six doubles, which is 48 bytes of positions.
    return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(values.data()),
                                     static_cast<Py_ssize_t>(values.size() * sizeof(T)));
}

// (positions, velocities, errors), or the refusal's text as a str.
PyObject* propagation_tuple(const std::expected<MeanElements, Sgp4InitError>& elements,
                            const std::vector<Instant>& instants) {
    // A refusal becomes a str in the result list instead of an exception, so one bad element set
    // does not lose the answers for the others. Tests tell the cases apart by type: tuple or str.
    // Null is left for real Python failures.
    if (!elements) return PyUnicode_FromString(elements.error().message.c_str());
    auto result = propagate_sgp4(*elements, instants);
    if (!result) return PyUnicode_FromString(result.error().message.c_str());
    // The `N` format hands the three new references over to the tuple. With `O` each bytes object
    // would keep one reference too many and leak.
    return Py_BuildValue("(NNN)", bytes_of(result->position_m), bytes_of(result->velocity_m_s), bytes_of(result->error));
}

PyObject* sgp4_propagate_tles(PyObject*, PyObject* args) {
    PyObject *pairs, *times;
    if (!PyArg_ParseTuple(args, "OO", &pairs, &times)) return nullptr;
    std::vector<Instant> instants;
    if (!instants_of(times, instants)) return nullptr;
    // Gives back the same object if it is already a list or tuple, and otherwise a new list of its
    // items. Either way it is a reference we own, and the borrowed items read below stay valid
    // through it.
    PyObject* sequence = PySequence_Fast(pairs, "expected a sequence of (line1, line2)");
    if (sequence == nullptr) return nullptr;
    const Py_ssize_t count = PySequence_Fast_GET_SIZE(sequence);
    PyObject* list = PyList_New(count);
    // `list` doubles as the failure flag. It is null if PyList_New failed and is cleared when an
    // item fails, and both end the loop while still reaching the release of `sequence`.
    for (Py_ssize_t i = 0; list != nullptr && i < count; ++i) {
        PyObject *line1, *line2;
        std::string_view a, b;
        PyObject* item = nullptr;
        // Each item must be a tuple of two str objects. The `&&` order matters, since `line1` and
        // `line2` have no value until the parse succeeds. When any of the three steps fails,
        // `item` stays null with the exception set.
        if (PyArg_ParseTuple(PySequence_Fast_GET_ITEM(sequence, i), "UU", &line1, &line2) && text_of(line1, a) &&
            text_of(line2, b)) {
            auto record = read_two_line_record(a, b);
            // A line pair that the reader refuses also ends up as a str in its slot, just like a
            // refusal further on in propagation_tuple. The list therefore keeps one entry per
            // pair, in input order.
            item = record ? propagation_tuple(mean_elements_of(*record), instants)
                          : PyUnicode_FromString(record.error().c_str());
        }
        if (item == nullptr) Py_CLEAR(list);
        else PyList_SET_ITEM(list, i, item);
    }
    Py_DECREF(sequence);
    return list;
}

// Reads (OMM text, instants) arguments; false with an exception set on failure.
bool omm_records_and_instants(PyObject* args, std::vector<OmmRecord>& records, std::vector<Instant>& instants) {
    PyObject *text, *times;
    std::string_view t;
    // The parse has to come first, because `text` and `times` are unset until it succeeds. The
    // view `t` points into the str held by `args`, so it remains valid for the read below.
    if (!PyArg_ParseTuple(args, "UO", &text, &times) || !text_of(text, t) || !instants_of(times, instants)) return false;
    auto read = read_omm_json(t);
    if (!read) {
        value_error(read.error());
        return false;
    }
    records = std::move(*read);
    return true;
}

PyObject* sgp4_propagate_omm(PyObject*, PyObject* args) {
    std::vector<OmmRecord> records;
    std::vector<Instant> instants;
    if (!omm_records_and_instants(args, records, instants)) return nullptr;
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(records.size()));
    // Works as in sgp4_propagate_tles: a null `list` stops the loop and is then returned as the
    // failure, and SET_ITEM takes over each reference.
    for (std::size_t i = 0; list != nullptr && i < records.size(); ++i) {
        PyObject* item = propagation_tuple(mean_elements_of(records[i]), instants);
        if (item == nullptr) Py_CLEAR(list);
        else PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), item);
    }
    return list;
}

// Turns a plain function from microseconds to microseconds into a Python entry. The function is a
// template argument, so each conversion gets a C function of its own to put in the method table.
template <std::int64_t (*convert)(std::int64_t)>
PyObject* convert_microseconds(PyObject*, PyObject* value) {
    const long long us = PyLong_AsLongLong(value);
    // -1 is both the error mark of PyLong_AsLongLong and a valid value, one microsecond before the
    // epoch. Only together with a pending exception does it mean failure.
    if (us == -1 && PyErr_Occurred()) return nullptr;
    return PyLong_FromLongLong(convert(us));
}

// This function and the next wrap member functions of the built-in table as free functions, since
// convert_microseconds can only take a plain function pointer.
std::int64_t offset_of_instant(std::int64_t t) { return builtin_leap_seconds().offset_of_instant(t); }
std::int64_t offset_of_utc(std::int64_t u) { return builtin_leap_seconds().offset_of_utc(u); }

PyObject* earth_orientation(PyObject*, PyObject* args) {
    double mjd;
    PyObject* text = nullptr;
    if (!PyArg_ParseTuple(args, "d|U", &mjd, &text)) return nullptr;
    // Owns the tables read from the caller's text. It is declared at function level so that
    // `tables`, which may point into it, stays valid until the lookup and the result are done.
    std::unique_ptr<TimeTables> own;
    // The built-in tables are the default, and only a given `table_text` replaces them for this
    // one call.
    const TimeTables* tables = &builtin_time_tables();
    if (text != nullptr) {
        std::string_view t;
        if (!text_of(text, t)) return nullptr;
        auto read = read_time_tables(t);
        if (!read) return value_error(read.error());
        own = std::move(*read);
        tables = own.get();
    }
    const auto value = tables->earth_orientation.lookup(mjd);
    // A date for which the lookup has no value is an ordinary answer and becomes None; only
    // unreadable table text raises.
    if (!value) Py_RETURN_NONE;
    return Py_BuildValue("(ddd)", value->dut1_s, value->xp_arcsec, value->yp_arcsec);
}

PyObject* rfc3339_read(PyObject*, PyObject* text) {
    std::string_view t;
    if (!text_of(text, t)) return nullptr;
    const auto instant = read_rfc3339(t);
    if (!instant) return value_error(instant.error());
    return PyLong_FromLongLong(*instant);
}

PyObject* sgp4_time_all(PyObject*, PyObject* args) {
    std::vector<OmmRecord> records;
    std::vector<Instant> instants;
    if (!omm_records_and_instants(args, records, instants)) return nullptr;
    std::vector<MeanElements> elements;
    for (const OmmRecord& record : records)
        if (auto e = mean_elements_of(record)) elements.push_back(*e);
    const auto start = std::chrono::steady_clock::now();
    // The workers share `elements` and `instants` and only read them, and they touch no Python
    // object. Each call of the lambda handles the half-open range from `begin` to `end`.
    platform::parallel_for(elements.size(), 16, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) (void)propagate_sgp4(elements[i], instants);
    });
    return PyFloat_FromDouble(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}

// The null entry at the end marks where the table stops. METH_O entries get their one argument
// directly as an object, while METH_VARARGS entries get a tuple to parse, so the flag must match
// how the function reads its second parameter.
PyMethodDef methods[] = {
    {"sgp4_time_all", sgp4_time_all, METH_VARARGS, nullptr},
    {"tle_read", tle_read, METH_VARARGS, nullptr},
    {"omm_read", omm_read, METH_O, nullptr},
    {"sgp4_propagate_tles", sgp4_propagate_tles, METH_VARARGS, nullptr},
    {"sgp4_propagate_omm", sgp4_propagate_omm, METH_VARARGS, nullptr},
    {"leap_offset_of_instant", convert_microseconds<offset_of_instant>, METH_O, nullptr},
    {"leap_offset_of_utc", convert_microseconds<offset_of_utc>, METH_O, nullptr},
    {"instant_from_utc", convert_microseconds<instant_from_utc_us>, METH_O, nullptr},
    {"utc_from_instant", convert_microseconds<utc_us_from_instant>, METH_O, nullptr},
    {"earth_orientation", earth_orientation, METH_VARARGS, nullptr},
    {"rfc3339_read", rfc3339_read, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// Returns 0, or -1 with an exception set. The function objects keep pointers into `methods`, so
// the table must have static storage.
int register_satellites_testing(PyObject* module) { return PyModule_AddFunctions(module, methods); }

}  // namespace vantu::testing
