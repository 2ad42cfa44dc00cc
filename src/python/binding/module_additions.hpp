#pragma once

// The one way anything enters the module: append its name to __all__, then set it.

#include <Python.h>

#include <string_view>

#include "python/binding/class_object.hpp"
#include "python/binding/parameters.hpp"
#include "python/binding/pending_error.hpp"

namespace vantu::python {

// A module function: its parameter list, doc text and entry.
struct FunctionDefinition {
    const ParameterSpec* spec;  // null for a function without arguments
    std::string_view name;      // used when spec is null
    std::string_view doc_text;
    PyCFunction entry;
    PyMethodDef method{};  // filled on first registration, kept for the process
};

// Steals `value` in every outcome.
PyResult<void> add_module_object(PyObject* module, const char* name, PyObject* value);
PyResult<void> add_class(PyObject* module, ClassDefinition& definition);
PyResult<void> add_function(PyObject* module, FunctionDefinition& definition);
PyResult<void> add_exception(PyObject* module, const char* name, PyObject* exception_type);

// Registration steps return this; the first failure ends the module body.
using Registrar = PyResult<void> (*)(PyObject* module);

}  // namespace vantu::python
