// Test-only entries of the satellite catalog, errors and time arguments:
//   satellite_catalog_records(catalog) -> [(kind, name, norad, designator, epoch_utc_us)], kind
//       "omm" or "tle", None where an OMM keyword is absent
//   satellite_catalog_digest(catalog) -> the SHA-256 hex of its element text
//   satellite_catalog_with_provenance(catalog, retrieved_at_unix, cache_path, warning, provider,
//       cache_state) -> a copy of the catalog with that provenance (provider and cache state by code)
//   raise_satellite_error(variant, *fields) -> raises the variant's Python exception
//   convert_time_argument(obj) -> Unix seconds
#include <Python.h>

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "python/binding/converters.hpp"
#include "python/satellites/satellite_errors.hpp"
#include "python/satellites/satellites_entries.hpp"
#include "python/satellites/time_argument.hpp"
#include "python/binding/to_python.hpp"
#include "testing_support.hpp"

namespace vantu::testing {
namespace {

using python::PyRef;
using python::PyResult;
using satellites::ElementRecord;
using satellites::SatelliteCatalog;
using satellites::SatelliteError;

// A record holds a TLE or an OMM, and a null tle() means the OMM is the one to read. Both branches
// give five positions in the same order; wrapping the TLE's number and designator in std::optional
// matches the OMM fields that can be empty.
PyResult<PyObject*> record_tuple(const ElementRecord& record) {
    if (const auto* tle = record.tle())
        return python::to_python(std::tuple(std::string_view("tle"), tle->name, std::optional(tle->catalog_number),
                                            std::optional(tle->designator), tle->epoch_utc_us));
    const auto* omm = record.omm();
    return python::to_python(std::tuple(std::string_view("omm"), omm->object_name, omm->norad_cat_id, omm->object_id,
                                        omm->epoch_utc_us));
}

PyObject* satellite_catalog_records(PyObject*, PyObject* object) noexcept {
    return python::guard_object([object]() -> PyResult<PyObject*> {
        // Borrowed from the Python object, which the caller keeps alive during the call, so the
        // pointer needs no release and must not be kept afterwards.
        const SatelliteCatalog* catalog = VANTU_TRY(python::borrow_satellite_catalog(object));
        PyRef list = PyRef::steal(python::checked_new(PyList_New(0)));
        for (const ElementRecord& record : catalog->records()) {
            PyRef item = PyRef::steal(VANTU_TRY(record_tuple(record)));
            if (PyList_Append(list.get(), item.get()) < 0) return python::fetched_py_error();
        }
        return list.release();
    });
}

PyObject* satellite_catalog_digest(PyObject*, PyObject* object) noexcept {
    return python::guard_object([object]() -> PyResult<PyObject*> {
        const SatelliteCatalog* catalog = VANTU_TRY(python::borrow_satellite_catalog(object));
        return python::to_python(catalog->digest());
    });
}

PyObject* satellite_catalog_with_provenance(PyObject*, PyObject* args) noexcept {
    return python::guard_object([args]() -> PyResult<PyObject*> {
        PyObject* object;
        double retrieved;
        const char *path, *warning;
        int provider, state;
        // The "z" format accepts None for the warning and leaves a null pointer, while "s" refuses
        // None for the path.
        if (!PyArg_ParseTuple(args, "Odszii", &object, &retrieved, &path, &warning, &provider, &state))
            return python::fetched_py_error();
        const SatelliteCatalog* catalog = VANTU_TRY(python::borrow_satellite_catalog(object));
        // The source catalog is only borrowed, so its records are rebuilt by copying the TLE or
        // OMM each one holds, which leaves the original untouched.
        std::vector<ElementRecord> records;
        for (const ElementRecord& record : catalog->records()) {
            if (record.tle()) records.emplace_back(*record.tle());
            else records.emplace_back(*record.omm());
        }
        // A null warning becomes an empty optional, while an empty string stays a warning that is
        // present. The two integers are cast straight to the enums, so callers pass the
        // enumerators' own values.
        satellites::ElementProvenance provenance{path, warning ? std::optional<std::string>(warning) : std::nullopt,
                                                 static_cast<satellites::SatelliteProvider>(provider),
                                                 static_cast<satellites::SatelliteCacheState>(state)};
        // Source and digest are handed over unchanged; the retrieval time and the provenance are
        // the new parts.
        return python::new_satellite_catalog_object(SatelliteCatalog(std::move(records), catalog->source(),
                                                                     catalog->digest(), retrieved,
                                                                     std::move(provenance)));
    });
}

// Each variant built from the positional fields after its name.
using ErrorBuilder = std::function<std::optional<SatelliteError>(PyObject*)>;

// Makes a builder for a variant whose fields are texts. `format` needs one "s" per field, as it
// alone decides how many strings are parsed; pointers it doesn't reach keep their empty text. Only
// the format pointer is captured, so pass a string literal.
template <class Variant>
ErrorBuilder texts(const char* format) {
    return [format](PyObject* args) -> std::optional<SatelliteError> {
        const char *a = "", *b = "", *c = "";
        if (!PyArg_ParseTuple(args, format, &a, &b, &c)) return std::nullopt;
        // The tests run from three texts down to none because an aggregate can also be built from
        // fewer values than it has fields, so trying the short forms first could drop parsed
        // texts. A two-field variant fails the first test, passes the second and ignores `c`.
        if constexpr (std::is_constructible_v<Variant, std::string, std::string, std::string>)
            return SatelliteError{Variant{a, b, c}};
        else if constexpr (std::is_constructible_v<Variant, std::string, std::string>)
            return SatelliteError{Variant{a, b}};
        else if constexpr (std::is_constructible_v<Variant, std::string>)
            return SatelliteError{Variant{a}};
        else
            return SatelliteError{Variant{}};
    };
}

const std::map<std::string, ErrorBuilder, std::less<>>& error_builders() {
    using E = SatelliteError;
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. std::less<> lets find() compare the keys with a text view without making a
    // std::string.
    static const std::map<std::string, ErrorBuilder, std::less<>> builders = {
        {"InvalidTimestamp", texts<E::InvalidTimestamp>("ss")},
        {"InvalidSingleExposure", texts<E::InvalidSingleExposure>("s")},
        {"InvalidObserver", texts<E::InvalidObserver>("s")},
        {"InvalidTrackOptions", texts<E::InvalidTrackOptions>("s")},
        {"Parse", texts<E::Parse>("ss")},
        {"NoRecords", texts<E::NoRecords>("s")},
        {"HttpClient", texts<E::HttpClient>("s")},
        {"Fetch", texts<E::Fetch>("ss")},
        {"MirrorManifest", texts<E::MirrorManifest>("ss")},
        {"MirrorDigest", texts<E::MirrorDigest>("sss")},
        {"NoMirrorSnapshot", texts<E::NoMirrorSnapshot>("s")},
        {"CacheLock", texts<E::CacheLock>("s")},
        {"NoCacheDir", texts<E::NoCacheDir>("")},
        {"Read",
         [](PyObject* args) -> std::optional<SatelliteError> {
             const char *path, *cause;
             if (!PyArg_ParseTuple(args, "ss", &path, &cause)) return std::nullopt;
             return SatelliteError{E::Read{path, cause}};
         }},
        {"HttpStatus",
         [](PyObject* args) -> std::optional<SatelliteError> {
             const char* url;
             // The "H" format writes an unsigned short through a variadic argument, so this
             // variable must have exactly that type.
             unsigned short status;
             if (!PyArg_ParseTuple(args, "sH", &url, &status)) return std::nullopt;
             return SatelliteError{E::HttpStatus{url, status}};
         }},
        {"RateLimited",
         [](PyObject* args) -> std::optional<SatelliteError> {
             PyObject* retry;
             const char* url;
             unsigned short status;
             if (!PyArg_ParseTuple(args, "OsH", &retry, &url, &status)) return std::nullopt;
             std::optional<std::uint64_t> retry_after;
             // None leaves the optional empty. On failure the conversion returns a number that a
             // real argument could also have, so only the PyErr_Occurred() test tells them apart:
             // -1 leaves an OverflowError pending and no variant is built.
             if (retry != Py_None) retry_after = PyLong_AsUnsignedLongLong(retry);
             if (PyErr_Occurred()) return std::nullopt;
             return SatelliteError{E::RateLimited{retry_after, url, status}};
         }},
        {"ResponseTooLarge",
         [](PyObject* args) -> std::optional<SatelliteError> {
             const char* what;
             unsigned long long limit;
             if (!PyArg_ParseTuple(args, "sK", &what, &limit)) return std::nullopt;
             return SatelliteError{E::ResponseTooLarge{what, limit}};
         }},
    };
    return builders;
}

// Each path ends in an exception: a missing or unknown name raises a type or value error, a failed
// field parse passes on its own, and a built variant is raised through the same python:: function
// that checked() uses for the cache entries.
PyObject* raise_satellite_error(PyObject*, PyObject* args) noexcept {
    return python::guard_object([args]() -> PyResult<PyObject*> {
        const Py_ssize_t count = PyTuple_Size(args);
        if (count < 1) return python::py_error(python::ErrorKind::type, "expected a variant name");
        const auto name = VANTU_TRY(python::to_text_view(PyTuple_GetItem(args, 0)));
        const auto builder = error_builders().find(name);
        if (builder == error_builders().end()) return python::py_error(python::ErrorKind::value, "unknown variant");
        // Drops the name so that the builder sees only the fields: ("HttpStatus", url, 503) gives
        // (url, 503), and ("NoCacheDir",) gives an empty tuple, which its empty format accepts.
        PyRef fields = PyRef::steal(python::checked_new(PyTuple_GetSlice(args, 1, count)));
        auto error = builder->second(fields.get());
        // An empty result means the builder left a Python exception pending, which is passed on as
        // it is.
        if (!error) return python::fetched_py_error();
        // The python:: prefix is needed, since the bare name would mean this entry itself.
        return std::unexpected(python::raise_satellite_error(std::move(*error)));
    });
}

PyObject* convert_time_argument(PyObject*, PyObject* object) noexcept {
    return python::guard_object([object]() -> PyResult<PyObject*> {
        // Here too the prefix selects the binding's converter over the entry of the same name.
        return python::to_python(VANTU_TRY(python::convert_time_argument(object)));
    });
}

PyMethodDef methods[] = {
    {"satellite_catalog_records", satellite_catalog_records, METH_O, nullptr},
    {"satellite_catalog_digest", satellite_catalog_digest, METH_O, nullptr},
    {"satellite_catalog_with_provenance", satellite_catalog_with_provenance, METH_VARARGS, nullptr},
    {"raise_satellite_error", raise_satellite_error, METH_VARARGS, nullptr},
    {"convert_time_argument", convert_time_argument, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

int register_satellite_catalog_testing(PyObject* module) {
    // The class comes first, so a failure returns -1 before any function of the table is added.
    if (adopt_class(python::satellite_catalog_class()) < 0) return -1;
    return PyModule_AddFunctions(module, methods);
}

}  // namespace vantu::testing
