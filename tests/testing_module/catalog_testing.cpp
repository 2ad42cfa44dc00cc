// Test-only entries of the catalogs: the data-file search, StarCatalog and BlindIndex as
// plain functions over capsules, until the module's classes carry them.
#include <Python.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/catalog/blind_index.hpp"
#include "core/catalog/data_file_locate.hpp"
#include "core/catalog/star_catalog.hpp"

namespace vantu::testing {
namespace {

using core::catalog::BlindIndex;
using core::catalog::CatalogStar;
using core::catalog::DataFileLocateError;
using core::catalog::DataFileOpenError;
using core::catalog::DataFileRequest;
using core::catalog::StarCatalog;
namespace fs = std::filesystem;

constexpr const char* star_catalog_capsule = "vantu_testing.StarCatalog";
constexpr const char* blind_index_capsule = "vantu_testing.BlindIndex";

void set_error(PyObject* type, const std::string& text) {
    PyObject* message = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
    if (message == nullptr) return;
    PyErr_SetObject(type, message);
    Py_DECREF(message);
}

PyObject* path_object(const fs::path& path) {
    return PyUnicode_DecodeFSDefaultAndSize(path.c_str(), static_cast<Py_ssize_t>(path.native().size()));
}

// None, or a str / path-like object. Returns false with an exception set on failure.
bool optional_path(PyObject* object, std::optional<fs::path>& out) {
    if (object == Py_None) return true;
    PyObject* bytes = nullptr;
    if (!PyUnicode_FSConverter(object, &bytes)) return false;
    out = fs::path(std::string(PyBytes_AS_STRING(bytes), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes))));
    Py_DECREF(bytes);
    return true;
}

PyObject* raise_open_error(const DataFileOpenError& error) {
    set_error(error.kind == DataFileOpenError::Kind::NotFound ? PyExc_FileNotFoundError : PyExc_OSError, error.text);
    return nullptr;
}

const DataFileRequest* request_named(std::string_view what) {
    for (const DataFileRequest* request :
         {&core::catalog::star_catalog_request, &core::catalog::blind_index_request,
          &core::catalog::object_distances_request, &core::catalog::star_distances_request,
          &core::catalog::object_catalog_request}) {
        if (request->what == what) return request;
    }
    return nullptr;
}

PyObject* locate_data_file(PyObject*, PyObject* args) {
    const char* what;
    PyObject* explicit_object;
    if (!PyArg_ParseTuple(args, "sO", &what, &explicit_object)) return nullptr;
    const DataFileRequest* request = request_named(what);
    if (request == nullptr) {
        set_error(PyExc_ValueError, "unknown request");
        return nullptr;
    }
    std::optional<fs::path> explicit_path;
    if (!optional_path(explicit_object, explicit_path)) return nullptr;
    auto result = core::catalog::locate_data_file(explicit_path, *request);
    if (auto* error = std::get_if<DataFileLocateError>(&result)) {
        set_error(PyExc_FileNotFoundError, error->text());
        return nullptr;
    }
    return path_object(std::get<fs::path>(result));
}

PyObject* locate_object_distances(PyObject*, PyObject* args) {
    PyObject* explicit_object;
    PyObject* catalog_object;
    if (!PyArg_ParseTuple(args, "OO", &explicit_object, &catalog_object)) return nullptr;
    std::optional<fs::path> explicit_path, catalog_path;
    if (!optional_path(explicit_object, explicit_path) || !optional_path(catalog_object, catalog_path)) return nullptr;
    auto result = core::catalog::locate_object_distances(explicit_path, catalog_path.value_or(fs::path()));
    if (auto* error = std::get_if<DataFileLocateError>(&result)) {
        set_error(PyExc_FileNotFoundError, error->text());
        return nullptr;
    }
    if (auto* path = std::get_if<fs::path>(&result)) return path_object(*path);
    Py_RETURN_NONE;
}

PyObject* default_catalog_dir(PyObject*, PyObject*) { return path_object(core::catalog::default_catalog_dir()); }

template <class T>
void destroy_capsule(PyObject* capsule) {
    const char* name = PyCapsule_GetName(capsule);
    delete static_cast<T*>(PyCapsule_GetPointer(capsule, name));
}

template <class T>
const T* capsule_value(PyObject* capsule, const char* name) {
    return static_cast<const T*>(PyCapsule_GetPointer(capsule, name));
}

PyObject* star_catalog_open(PyObject*, PyObject* args) {
    PyObject* path_object_arg;
    if (!PyArg_ParseTuple(args, "O", &path_object_arg)) return nullptr;
    std::optional<fs::path> path;
    if (!optional_path(path_object_arg, path)) return nullptr;
    std::optional<std::expected<StarCatalog, DataFileOpenError>> opened;
    Py_BEGIN_ALLOW_THREADS
    opened.emplace(StarCatalog::open(path));
    Py_END_ALLOW_THREADS
    if (!*opened) return raise_open_error(opened->error());
    return PyCapsule_New(new StarCatalog(std::move(**opened)), star_catalog_capsule, destroy_capsule<StarCatalog>);
}

PyObject* star_catalog_from_stars(PyObject*, PyObject* args) {
    PyObject* sequence;
    if (!PyArg_ParseTuple(args, "O", &sequence)) return nullptr;
    PyObject* fast = PySequence_Fast(sequence, "stars must be a sequence");
    if (fast == nullptr) return nullptr;
    std::vector<CatalogStar> stars;
    const Py_ssize_t count = PySequence_Fast_GET_SIZE(fast);
    for (Py_ssize_t i = 0; i < count; ++i) {
        double ra, dec, mag;
        if (!PyArg_ParseTuple(PySequence_Fast_GET_ITEM(fast, i), "ddd", &ra, &dec, &mag)) {
            Py_DECREF(fast);
            return nullptr;
        }
        stars.push_back({ra, dec, static_cast<float>(mag)});
    }
    Py_DECREF(fast);
    return PyCapsule_New(new StarCatalog(StarCatalog::from_stars(std::move(stars))), star_catalog_capsule,
                         destroy_capsule<StarCatalog>);
}

PyObject* star_catalog_star_count(PyObject*, PyObject* capsule) {
    const auto* catalog = capsule_value<StarCatalog>(capsule, star_catalog_capsule);
    if (catalog == nullptr) return nullptr;
    return PyLong_FromUnsignedLongLong(catalog->star_count());
}

PyObject* star_catalog_cone_search(PyObject*, PyObject* args) {
    PyObject* capsule;
    double ra, dec, radius;
    unsigned long long limit;
    if (!PyArg_ParseTuple(args, "OdddK", &capsule, &ra, &dec, &radius, &limit)) return nullptr;
    const auto* catalog = capsule_value<StarCatalog>(capsule, star_catalog_capsule);
    if (catalog == nullptr) return nullptr;
    std::vector<CatalogStar> stars;
    Py_BEGIN_ALLOW_THREADS
    stars = catalog->cone_query(ra, dec, radius, limit);
    Py_END_ALLOW_THREADS
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(stars.size()));
    if (list == nullptr) return nullptr;
    for (std::size_t i = 0; i < stars.size(); ++i) {
        PyObject* item = Py_BuildValue("(ddd)", stars[i].ra, stars[i].dec, static_cast<double>(stars[i].mag));
        if (item == nullptr) {
            Py_DECREF(list);
            return nullptr;
        }
        PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), item);
    }
    return list;
}

PyObject* blind_index_open(PyObject*, PyObject* args) {
    PyObject* path_object_arg;
    if (!PyArg_ParseTuple(args, "O", &path_object_arg)) return nullptr;
    std::optional<fs::path> path;
    if (!optional_path(path_object_arg, path)) return nullptr;
    auto opened = BlindIndex::open(path);
    if (!opened) return raise_open_error(opened.error());
    return PyCapsule_New(new BlindIndex(std::move(*opened)), blind_index_capsule, destroy_capsule<BlindIndex>);
}

PyObject* blind_index_pattern_count(PyObject*, PyObject* capsule) {
    const auto* index = capsule_value<BlindIndex>(capsule, blind_index_capsule);
    if (index == nullptr) return nullptr;
    return PyLong_FromUnsignedLongLong(index->pattern_count());
}

template <class T>
PyObject* span_bytes(std::span<const T> values) {
    return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(values.data()),
                                     static_cast<Py_ssize_t>(values.size_bytes()));
}

// (keys, candidate bounds, references, patterns) as the raw bytes of each section view.
PyObject* blind_index_sections(PyObject*, PyObject* capsule) {
    const auto* index = capsule_value<BlindIndex>(capsule, blind_index_capsule);
    if (index == nullptr) return nullptr;
    return Py_BuildValue("(NNNN)", span_bytes(index->keys()), span_bytes(index->candidate_bounds()),
                         span_bytes(index->references()), span_bytes(index->patterns()));
}

PyMethodDef methods[] = {
    {"locate_data_file", locate_data_file, METH_VARARGS, "locate_data_file(what, explicit)"},
    {"locate_object_distances", locate_object_distances, METH_VARARGS,
     "locate_object_distances(explicit, catalog_path)"},
    {"default_catalog_dir", default_catalog_dir, METH_NOARGS, nullptr},
    {"star_catalog_open", star_catalog_open, METH_VARARGS, nullptr},
    {"star_catalog_from_stars", star_catalog_from_stars, METH_VARARGS, nullptr},
    {"star_catalog_star_count", star_catalog_star_count, METH_O, nullptr},
    {"star_catalog_cone_search", star_catalog_cone_search, METH_VARARGS, nullptr},
    {"blind_index_open", blind_index_open, METH_VARARGS, nullptr},
    {"blind_index_pattern_count", blind_index_pattern_count, METH_O, nullptr},
    {"blind_index_sections", blind_index_sections, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

int register_catalog_testing(PyObject* module) { return PyModule_AddFunctions(module, methods); }

}  // namespace vantu::testing
