/*
 * Builds a pathlib.Path by decoding the path's native bytes to a str and calling the class, looked
 * up once, on that text.
 */
#include "python/binding/to_python.hpp"

namespace vantu::python {

PyResult<PyObject*> path_to_python(const std::filesystem::path& path) {
    static PyObject* path_class = nullptr;  // pathlib.Path, imported once and kept
    if (path_class == nullptr) {
        PyRef pathlib = PyRef::steal(PyImport_ImportModule("pathlib"));
        if (!pathlib) return fetched_py_error();
        PyObject* found = PyObject_GetAttrString(pathlib.get(), "Path");
        if (found == nullptr) return fetched_py_error();
        // Stored only after both lookups worked, so a failed import leaves the cache null and the
        // next call tries again.
        path_class = found;
    }
    const std::string& bytes = path.native();
    PyRef text = PyRef::steal(PyUnicode_DecodeFSDefaultAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size())));
    if (!text) return fetched_py_error();
    PyObject* result = PyObject_CallFunctionObjArgs(path_class, text.get(), nullptr);
    if (result == nullptr) return fetched_py_error();
    return result;
}

}  // namespace vantu::python
