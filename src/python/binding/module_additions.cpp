/*
 * Registers classes, functions and exceptions on a module through one shared step that lists the
 * name in __all__ and then sets the attribute. The class and exception helpers add a reference
 * before that step, because it consumes one. Functions are first built from a method row kept in
 * their definition, then handed over under the name Python reports for them.
 */
#include "python/binding/module_additions.hpp"

#include "python/binding/method_table.hpp"

#include <string>

namespace vantu::python {

PyResult<void> add_module_object(PyObject* module, const char* name, PyObject* value) {
    // Taken over before anything can fail, so each early return releases the value.
    PyRef owned = PyRef::steal(value);
    PyRef all = PyRef::steal(PyObject_GetAttrString(module, "__all__"));
    if (!all) {
        // Only a missing __all__ is replaced by a new list; another lookup error is passed on.
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return fetched_py_error();
        PyErr_Clear();
        all = PyRef::steal(checked_new(PyList_New(0)));
        if (PyObject_SetAttrString(module, "__all__", all.get()) < 0) return fetched_py_error();
    }
    PyRef name_text = PyRef::steal(checked_new(PyUnicode_FromString(name)));
    if (PyList_Append(all.get(), name_text.get()) < 0) {
        PyErr_Print();
        throw InternalFailureError(std::string("could not append __name__ to __all__: ") + name);
    }
    if (PyObject_SetAttr(module, name_text.get(), owned.get()) < 0) return fetched_py_error();
    return {};
}

PyResult<void> add_class(PyObject* module, ClassDefinition& definition) {
    auto type = class_object_for_registration(definition);
    if (!type) return std::unexpected(std::move(type).error());
    PyObject* class_object = reinterpret_cast<PyObject*>(*type);
    Py_INCREF(class_object);
    return add_module_object(module, definition.name, class_object);
}

PyResult<void> add_function(PyObject* module, FunctionDefinition& definition) {
    PyMethodDef& method = definition.method;
    // A null ml_name marks a row not yet filled. CPython keeps a pointer to the row, so it lives
    // in the definition and not on the stack.
    if (method.ml_name == nullptr)
        method = method_row(definition.spec, definition.name, definition.doc_text, definition.entry, "()");
    PyRef module_name = PyRef::steal(checked_new(PyUnicode_FromString("vantu")));
    PyRef function = PyRef::steal(PyCFunction_NewEx(&method, module, module_name.get()));
    if (!function) return fetched_py_error();
    PyRef name = PyRef::steal(PyObject_GetAttrString(function.get(), "__name__"));
    if (!name) return fetched_py_error();
    // The UTF-8 text belongs to the string object, so `name` must stay alive until
    // add_module_object returns.
    const char* utf8 = PyUnicode_Check(name.get()) ? PyUnicode_AsUTF8AndSize(name.get(), nullptr) : nullptr;
    if (utf8 == nullptr) return py_error(ErrorKind::type, "function __name__ must be a string");
    return add_module_object(module, utf8, function.release());
}

PyResult<void> add_exception(PyObject* module, const char* name, PyObject* exception_type) {
    Py_INCREF(exception_type);
    return add_module_object(module, name, exception_type);
}

}  // namespace vantu::python
