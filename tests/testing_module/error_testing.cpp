// raise_value_error(message_bytes): raises ValueError with the raw bytes as its engine message.
#include <Python.h>

#include <string>

#include "python/binding/entry_guard.hpp"
#include "python/binding/pending_error.hpp"

namespace vantu::testing {
namespace {

// The lambda returns either an object or a pending error, and guard_object turns that into the
// plain pointer CPython expects from this noexcept function.
PyObject* raise_value_error(PyObject*, PyObject* message) noexcept {
    return python::guard_object([message]() -> python::PyResult<PyObject*> {
        if (!PyBytes_Check(message)) return python::py_error(python::ErrorKind::type, "message must be bytes");
        // The PyBytes macros do no type check, so the test above must come first. Passing the
        // length keeps embedded zero bytes: b"a\x00b" gives a three-byte message.
        return python::py_error(python::ErrorKind::value,
                                std::string(PyBytes_AS_STRING(message), static_cast<std::size_t>(PyBytes_GET_SIZE(message))));
    });
}

PyMethodDef methods[] = {
    {"raise_value_error", raise_value_error, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

int register_error_testing(PyObject* module) { return PyModule_AddFunctions(module, methods); }

}  // namespace vantu::testing
