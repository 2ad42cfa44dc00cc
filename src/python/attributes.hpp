#pragma once

// Read-only attributes that return one field of a frozen object's record, converted into a
// new Python value at every read.

#include <Python.h>
#include <structmember.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "python/class_object.hpp"
#include "python/entry_guard.hpp"
#include "python/to_python.hpp"

namespace vantu::python {

// A number or bool field of a frozen record, read by the interpreter's member descriptor:
// a new Python value per read at the cost of a plain load.
template <class Field>
PyMemberDef field_member(const char* name, Py_ssize_t offset, const char* doc) {
    int type;
    if constexpr (std::is_same_v<Field, double>) type = T_DOUBLE;
    else if constexpr (std::is_same_v<Field, float>) type = T_FLOAT;
    else if constexpr (std::is_same_v<Field, bool>) type = T_BOOL;
    else if constexpr (std::is_same_v<Field, std::uint8_t>) type = T_UBYTE;
    else if constexpr (std::is_same_v<Field, std::uint32_t>) type = T_UINT;
    else if constexpr (std::is_same_v<Field, std::uint64_t>) type = T_ULONGLONG;
    else if constexpr (std::is_same_v<Field, std::int64_t>) type = T_LONGLONG;
    else static_assert(sizeof(Field) == 0, "not a plain number field");
    return PyMemberDef{name, type, offset, READONLY, doc};
}

#define VANTU_FIELD_MEMBER(Instance, field, doc) \
    ::vantu::python::field_member<decltype(Instance::value.field)>(#field, offsetof(Instance, value.field), doc)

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
