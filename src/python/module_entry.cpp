// The module's one exported symbol.
#include <Python.h>

#include "python/module_body.hpp"

extern "C" __attribute__((visibility("default"))) PyObject* PyInit_vantu() {
    return vantu::python::create_module();
}
