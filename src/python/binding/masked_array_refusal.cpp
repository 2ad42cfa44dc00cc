#include "python/binding/masked_array_refusal.hpp"

#include "base/result.hpp"

namespace vantu::python {
namespace {

// Plain Python values, which no masked array can be; they skip the module lookup.
bool is_builtin_value(PyObject* object) {
    return object == Py_None || PyBool_Check(object) || PyLong_CheckExact(object) || PyFloat_CheckExact(object) ||
           PyUnicode_CheckExact(object) || PyBytes_CheckExact(object) || PyTuple_CheckExact(object) ||
           PyList_CheckExact(object) || PyDict_CheckExact(object);
}

// numpy.ma.MaskedArray once numpy.ma is imported, null before: until then no masked array
// exists. The class is kept for the process, as the module is.
PyResult<PyObject*> masked_array_class() {
    static PyObject* masked_class = nullptr;
    if (masked_class != nullptr) return masked_class;
    PyRef name = PyRef::steal(checked_new(PyUnicode_FromString("numpy.ma")));
    PyRef module = PyRef::steal(PyImport_GetModule(name.get()));
    if (!module) {
        if (PyErr_Occurred()) return fetched_py_error();
        return nullptr;
    }
    PyObject* found = PyObject_GetAttrString(module.get(), "MaskedArray");
    if (found == nullptr) return fetched_py_error();
    masked_class = found;
    return masked_class;
}

}  // namespace

PyResult<void> refuse_masked_array(PyObject* object) {
    if (is_builtin_value(object)) return {};
    PyObject* masked_class = VANTU_TRY(masked_array_class());
    if (masked_class == nullptr) return {};
    const int masked = PyObject_IsInstance(object, masked_class);
    if (masked < 0) return fetched_py_error();
    if (masked == 0) return {};
    return py_error(ErrorKind::type,
                    "numpy.ma.MaskedArray is not accepted, as its mask would be ignored: pass .filled(value) "
                    "with the value its masked samples should hold");
}

}  // namespace vantu::python
