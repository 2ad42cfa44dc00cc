#pragma once

#include <Python.h>

#include <string>
#include <string_view>

#include "python/binding/parameters.hpp"

namespace vantu::python {

// Keeps a text for the rest of the process; method tables and docstrings point into it.
const char* keep_text(std::string text);

// A method-table row: with a parameter list, the entry takes (args, kwargs) and its docstring
// starts with the generated text signature; without one it takes no arguments and
// `signature_without_arguments` ("()" or "($self)") stands in.
PyMethodDef method_row(const ParameterSpec* spec, std::string_view name, std::string_view doc_text,
                       PyCFunction entry, std::string_view signature_without_arguments);

}  // namespace vantu::python
