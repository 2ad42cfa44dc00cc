/*
 * Loads NumPy's C function table into PyArray_API and accepts it only if its versions fit the
 * headers built against. The macro defined here keeps NO_IMPORT_ARRAY unset, which makes this the
 * place where the table pointer is defined. A non-null pointer means loaded, so later calls return
 * at once.
 */
#define VANTU_NUMPY_API_TABLE_OWNER
#include "python/binding/numpy_api.hpp"

#include <string>

namespace vantu::python {
namespace {

PyRef import_multiarray() {
    PyRef module = PyRef::steal(PyImport_ImportModule("numpy._core.multiarray"));
    // Only a missing module leads to the older path; any other import failure stays pending for
    // load_table to return.
    if (!module && PyErr_ExceptionMatches(PyExc_ModuleNotFoundError)) {
        PyErr_Clear();
        module = PyRef::steal(PyImport_ImportModule("numpy.core.multiarray"));
    }
    return module;
}

// Sets an ImportError for a loaded table that does not fit these headers.
std::unexpected<PendingPythonError> unusable_table(const std::string& reason) {
    return py_error(ErrorKind::import, "the NumPy C API cannot be used: " + reason);
}

PyResult<void> load_table() {
    PyRef module = import_multiarray();
    if (!module) return fetched_py_error();
    PyRef capsule = PyRef::steal(PyObject_GetAttrString(module.get(), "_ARRAY_API"));
    if (!capsule) return fetched_py_error();
    if (!PyCapsule_CheckExact(capsule.get())) return unusable_table("_ARRAY_API is not a capsule");
    auto** table = static_cast<void**>(PyCapsule_GetPointer(capsule.get(), nullptr));
    if (table == nullptr) return fetched_py_error();
    // Set before the version checks, because those calls go through the table themselves. Each
    // rejection puts it back to null, so the next load_numpy_api() starts over.
    PyArray_API = table;
    if (PyArray_GetNDArrayCVersion() > NPY_VERSION) {
        PyArray_API = nullptr;
        return unusable_table("built against an older ABI than the running NumPy");
    }
    PyArray_RUNTIME_VERSION = static_cast<int>(PyArray_GetNDArrayCFeatureVersion());
    if (PyArray_RUNTIME_VERSION < NPY_FEATURE_VERSION) {
        PyArray_API = nullptr;
        return unusable_table("the running NumPy is older than the one built against");
    }
    return {};
}

}  // namespace

PyResult<void> load_numpy_api() {
    if (PyArray_API != nullptr) return {};  // under the interpreter lock
    return load_table();
}

}  // namespace vantu::python
