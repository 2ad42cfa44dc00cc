#pragma once

// Read-only attributes that return one field of a frozen object's record, converted into a
// new Python value at every read.

#include <Python.h>

#include "python/class_object.hpp"
#include "python/entry_guard.hpp"
#include "python/to_python.hpp"

namespace vantu::python {

template <class Instance, auto Member>
PyObject* read_field(PyObject* self, void*) noexcept {
    return guard_object([self] { return to_python(reinterpret_cast<Instance*>(self)->value.*Member); });
}

template <class Instance, auto Member>
GetterDefinition field_getter(const char* name, const char* doc = nullptr) {
    return GetterDefinition{name, &read_field<Instance, Member>, doc};
}

// A computed attribute: Read(const Value&) returns PyResult<PyObject*>.
template <class Instance, auto Read>
PyObject* read_computed(PyObject* self, void*) noexcept {
    return guard_object([self] { return Read(reinterpret_cast<Instance*>(self)->value); });
}

template <class Instance, auto Read>
GetterDefinition computed_getter(const char* name, const char* doc = nullptr) {
    return GetterDefinition{name, &read_computed<Instance, Read>, doc};
}

}  // namespace vantu::python
