/*
 * Builds Python type objects from ClassDefinition records and caches each one in its definition.
 * build_class_object turns the methods, getters and members into the tables and slots that
 * PyType_FromSpec takes, and the two functions after it call it only while definition.type is
 * null. They differ in how a failure ends: class_object_for_registration returns a Python error,
 * while class_object prints it and throws.
 */
#include "python/binding/class_object.hpp"


#include "python/binding/entry_guard.hpp"
#include "python/binding/method_table.hpp"

namespace vantu::python {
namespace {

// Fills the tp_new slot of classes that give no construct function. Without it they would inherit
// the constructor of object, and Python could make an instance whose value was never constructed.
PyObject* refusing_constructor(PyTypeObject* type, PyObject*, PyObject*) noexcept {
    return guard_object([type]() -> PyResult<PyObject*> {
        std::string name = "<unknown>";
        if (PyRef text = PyRef::steal(PyType_GetName(type))) {
            if (const char* utf8 = PyUnicode_AsUTF8AndSize(text.get(), nullptr)) name = utf8;
        }
        // Looking up the name may have failed and left an error set. The text then stays
        // <unknown>, and the old error must not linger beside the one returned here.
        PyErr_Clear();
        return py_error(ErrorKind::type, "No constructor defined for " + name);
    });
}

PyResult<PyTypeObject*> build_class_object(ClassDefinition& definition) {
    std::string doc;
    if (definition.constructor != nullptr)
        doc = docstring_with_signature(*definition.constructor, definition.doc_text);
    else
        doc = definition.doc_text;
    // CPython reads the doc as a C string, so text after a nul byte would be lost.
    if (doc.find('\0') != std::string::npos) return py_error(ErrorKind::value, "class doc cannot contain nul bytes");

    auto* methods = new std::vector<PyMethodDef>();  // kept for the process, as the type is
    for (const MethodDefinition& method : definition.methods) {
        PyMethodDef row = method_row(method.spec, method.name, method.doc_text, method.entry, "($self)");
        if (method.is_static) row.ml_flags |= METH_STATIC;
        methods->push_back(row);
    }
    methods->push_back(PyMethodDef{});

    auto* getters = new std::vector<PyGetSetDef>();
    for (const GetterDefinition& getter : definition.getters)
        getters->push_back(PyGetSetDef{getter.name, getter.entry, nullptr, getter.doc, nullptr});
    getters->push_back(PyGetSetDef{});

    auto* members = new std::vector<PyMemberDef>(definition.members);
    members->push_back(PyMemberDef{});

    std::vector<PyType_Slot> slots;
    if (!doc.empty()) slots.push_back({Py_tp_doc, const_cast<char*>(keep_text(std::move(doc)))});
    slots.push_back({Py_tp_dealloc, reinterpret_cast<void*>(definition.deallocate)});
    slots.push_back({Py_tp_base, &PyBaseObject_Type});
    slots.insert(slots.end(), definition.special_slots.begin(), definition.special_slots.end());
    slots.push_back({Py_tp_new, definition.construct != nullptr ? reinterpret_cast<void*>(definition.construct)
                                                                : reinterpret_cast<void*>(&refusing_constructor)});
    // Each table holds at least its zeroed end row, so a size above 1 means there are real
    // entries. The pointers are taken here, after the last push_back, because growth could move
    // the rows.
    if (methods->size() > 1) slots.push_back({Py_tp_methods, methods->data()});
    if (getters->size() > 1) slots.push_back({Py_tp_getset, getters->data()});
    if (members->size() > 1) slots.push_back({Py_tp_members, members->data()});
    slots.push_back({0, nullptr});

    PyType_Spec spec{keep_text(std::string("vantu.") + definition.name), static_cast<int>(definition.instance_size), 0,
                     Py_TPFLAGS_DEFAULT, slots.data()};
    PyObject* type = PyType_FromSpec(&spec);
    if (type == nullptr) return fetched_py_error();
    return reinterpret_cast<PyTypeObject*>(type);
}

}  // namespace

PyResult<PyTypeObject*> class_object_for_registration(ClassDefinition& definition) {
    if (definition.type != nullptr) return definition.type;
    auto built = build_class_object(definition);
    if (!built) {
        // Raising and fetching turns the stored error into a normalized exception object, which
        // then becomes the cause of a RuntimeError that names the class.
        std::move(built).error().raise();
        PyObject *type = nullptr, *cause = nullptr, *traceback = nullptr;
        PyErr_Fetch(&type, &cause, &traceback);
        PyErr_NormalizeException(&type, &cause, &traceback);
        if (traceback != nullptr) PyException_SetTraceback(cause, traceback);
        Py_XDECREF(type);
        Py_XDECREF(traceback);
        PyRef error = PyRef::steal(checked_new(PyObject_CallFunction(
            PyExc_RuntimeError, "s", (std::string("An error occurred while initializing class ") + definition.name).c_str())));
        PyException_SetCause(error.get(), cause);  // steals cause
        PyErr_SetObject(PyExc_RuntimeError, error.get());
        return fetched_py_error();
    }
    // Stored only on success, so a failed build is tried again at the next call.
    definition.type = *built;
    return definition.type;
}

PyTypeObject* class_object(ClassDefinition& definition) {
    if (definition.type != nullptr) return definition.type;
    auto built = build_class_object(definition);
    if (!built) {
        std::move(built).error().raise();
        PyErr_Print();
        throw InternalFailureError(std::string("failed to create type object for ") + definition.name);
    }
    definition.type = *built;
    return definition.type;
}

}  // namespace vantu::python
