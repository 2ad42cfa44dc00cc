// Test-only entries of the catalogs: the data-file search, which has no public entry, and
// the section views of a BlindIndex, which only the blind solver reads.
#include <Python.h>

#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "base/result.hpp"
#include "core/catalog/data_file_locate.hpp"
#include "python/core/catalog_classes.hpp"
#include "python/binding/converters.hpp"
#include "python/binding/entry_guard.hpp"
#include "python/binding/to_python.hpp"
#include "testing_support.hpp"

namespace vantu::testing {
namespace {

using core::catalog::DataFileLocateError;
using core::catalog::DataFileRequest;
using python::PyResult;
namespace fs = std::filesystem;

// Lets Python tests drive the data-file search and read the raw sections of a blind index.
// Arguments are converted first, and a failed conversion or search travels back as a PyResult
// error until the guard_object wrappers hand the outcome to the interpreter. Search results are
// variants, so the path is read after the error case has been ruled out. Registration adopts the
// blind index class before it adds the functions.
PyResult<std::optional<fs::path>> optional_path(PyObject* object) {
    if (object == Py_None) return std::nullopt;
    return VANTU_TRY(python::to_path(object));
}

std::unexpected<python::PendingPythonError> not_found(const DataFileLocateError& error) {
    return python::py_error(python::ErrorKind::file_not_found, error.text());
}

// Paths come back as str, as they were searched (relative ones stay relative).
PyResult<PyObject*> path_text(const fs::path& path) {
    // Decoding with the filesystem codec, not strict UTF-8, lets file names with undecodable bytes
    // survive the trip to str. The length is the native byte count.
    return python::checked_new(PyUnicode_DecodeFSDefaultAndSize(path.c_str(),
                                                                static_cast<Py_ssize_t>(path.native().size())));
}

// locate_data_file(what, explicit) with `what` naming one of the callers' requests.
PyResult<PyObject*> locate_data_file(PyObject*, PyObject* args) {
    PyObject *what_object, *explicit_object;
    if (!PyArg_ParseTuple(args, "OO", &what_object, &explicit_object)) return python::fetched_py_error();
    const std::string what = VANTU_TRY(python::to_text(what_object));
    // None becomes an empty optional, meaning no explicit path. This runs before the name lookup,
    // so a bad path is reported even when the request name is unknown too.
    const auto explicit_path = VANTU_TRY(optional_path(explicit_object));
    // Only requests listed here can be reached by name; a new one must be added to this list.
    for (const DataFileRequest* request :
         {&core::catalog::star_catalog_request, &core::catalog::blind_index_request,
          &core::catalog::object_distances_request, &core::catalog::star_distances_request,
          &core::catalog::object_catalog_request}) {
        if (request->what != what) continue;
        auto result = core::catalog::locate_data_file(explicit_path, *request);
        if (auto* error = std::get_if<DataFileLocateError>(&result)) return not_found(*error);
        return path_text(std::get<fs::path>(result));
    }
    return python::py_error(python::ErrorKind::value, "unknown request " + what);
}

// locate_object_distances(explicit, catalog_path) -> str or None
PyResult<PyObject*> locate_object_distances(PyObject*, PyObject* args) {
    PyObject *explicit_object, *catalog_object;
    if (!PyArg_ParseTuple(args, "OO", &explicit_object, &catalog_object)) return python::fetched_py_error();
    const auto explicit_path = VANTU_TRY(optional_path(explicit_object));
    const auto catalog_path = VANTU_TRY(python::to_path(catalog_object));
    // Unlike locate_data_file, this search has a third outcome besides error and path: neither
    // alternative matches and the caller gets None.
    auto result = core::catalog::locate_object_distances(explicit_path, catalog_path);
    if (auto* error = std::get_if<DataFileLocateError>(&result)) return not_found(*error);
    if (auto* path = std::get_if<fs::path>(&result)) return path_text(*path);
    return python::PyRef::borrow(Py_None).release();
}

PyResult<PyObject*> default_catalog_dir(PyObject*) { return path_text(core::catalog::default_catalog_dir()); }

// Copies the values as they lie in memory, in native byte order: three 4-byte values give 12
// bytes. The bytes object stays valid after the index is gone, and an empty span gives empty
// bytes.
template <class T>
PyResult<PyObject*> section_bytes(std::span<const T> values) {
    return python::checked_new(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(values.data()),
                                                         static_cast<Py_ssize_t>(values.size_bytes())));
}

// blind_index_sections(index) -> (keys, candidate bounds, references, patterns) as bytes
PyResult<PyObject*> blind_index_sections(PyObject*, PyObject* object) {
    const auto* instance =
        VANTU_TRY(python::downcast<python::BlindIndexInstance>(python::blind_index_class(), object));
    const auto& index = instance->value;
    // Each part owns its reference, so if a later section fails, those already built are released
    // on return.
    python::PyRef parts[] = {
        python::PyRef::steal(VANTU_TRY(section_bytes(index.keys()))),
        python::PyRef::steal(VANTU_TRY(section_bytes(index.candidate_bounds()))),
        python::PyRef::steal(VANTU_TRY(section_bytes(index.references()))),
        python::PyRef::steal(VANTU_TRY(section_bytes(index.patterns()))),
    };
    // PyTuple_Pack takes its own references, so the ones held in parts can be dropped at scope
    // exit.
    return python::checked_new(
        PyTuple_Pack(4, parts[0].get(), parts[1].get(), parts[2].get(), parts[3].get()));
}

// Makes a plain C function pointer for each Impl. Under METH_O, args is the single object itself,
// not a tuple.
template <auto Impl>
PyObject* entry(PyObject* module, PyObject* args) noexcept {
    return python::guard_object([&] { return Impl(module, args); });
}

// Needs its own wrapper because default_catalog_dir takes no argument object, while entry passes
// two.
PyObject* default_catalog_dir_entry(PyObject* module, PyObject*) noexcept {
    return python::guard_object([&] { return default_catalog_dir(module); });
}

// Must outlive the module, since the function objects keep pointers into this table; the null
// entry ends it.
PyMethodDef methods[] = {
    {"locate_data_file", entry<locate_data_file>, METH_VARARGS, nullptr},
    {"locate_object_distances", entry<locate_object_distances>, METH_VARARGS, nullptr},
    {"default_catalog_dir", default_catalog_dir_entry, METH_NOARGS, nullptr},
    {"blind_index_sections", entry<blind_index_sections>, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

int register_catalog_testing(PyObject* module) {
    if (adopt_class(python::blind_index_class()) < 0) return -1;
    return PyModule_AddFunctions(module, methods);
}

}  // namespace vantu::testing
