// Entry point of the test-only module; never installed.
#include <Python.h>

#include "testing_registrars.hpp"

extern "C" __attribute__((visibility("default"))) PyObject* PyInit_vantu_testing() {
    // Static because the module object keeps a pointer to this definition for its whole life; the
    // -1 declares that module state lives in globals, not per interpreter.
    static PyModuleDef definition = {PyModuleDef_HEAD_INIT, "vantu_testing", nullptr, -1, nullptr,
                                     nullptr, nullptr, nullptr, nullptr};
    PyObject* module = PyModule_Create(&definition);
    if (module == nullptr) return nullptr;
    if (vantu::testing::register_all(module) < 0) {
        Py_DECREF(module);
        return nullptr;
    }
    return module;
}
