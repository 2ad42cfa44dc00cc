#pragma once

// Read-only attributes that return one field of an object's record, converted into a new
// Python value at every read. Reads of a mutable object hold a shared borrow while they run.

#include <Python.h>
#include <structmember.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <vector>

#include "base/result.hpp"
#include "python/binding/borrow.hpp"
#include "python/binding/class_object.hpp"
#include "python/binding/entry_guard.hpp"
#include "python/binding/to_python.hpp"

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

// The shared borrow a read of a mutable object holds; nothing for a frozen one.
template <class Instance>
PyResult<std::optional<SharedBorrow>> borrow_for_read(Instance* instance) {
    if constexpr (requires { instance->borrow; }) {
        SharedBorrow borrow = VANTU_TRY(SharedBorrow::take(instance->borrow));
        return std::optional<SharedBorrow>(std::move(borrow));
    } else {
        return std::optional<SharedBorrow>();
    }
}

// Read(const Value&) returns PyResult<PyObject*>.
template <class Instance, auto Read>
PyObject* read_computed(PyObject* self, void*) noexcept {
    return guard_object([self]() -> PyResult<PyObject*> {
        auto* instance = reinterpret_cast<Instance*>(self);
        const auto borrow = VANTU_TRY(borrow_for_read(instance));
        return Read(instance->value);
    });
}

// A computed attribute.
template <class Instance, auto Read>
GetterDefinition computed_getter(const char* name, const char* doc = nullptr) {
    return GetterDefinition{name, &read_computed<Instance, Read>, doc};
}

template <class Instance, auto Member>
PyResult<PyObject*> field_to_python(const decltype(Instance::value)& value) {
    return to_python(value.*Member);
}

template <class Instance, auto Member>
GetterDefinition field_getter(const char* name, const char* doc = nullptr) {
    return computed_getter<Instance, &field_to_python<Instance, Member>>(name, doc);
}

// A field that holds a record of a module class, or a list of them: each read wraps copies
// as new objects of that class, in the stored order.
template <class Instance, auto Member, class RecordInstance, ClassDefinition& (*RecordClass)()>
PyResult<PyObject*> records_to_python(const decltype(Instance::value)& value) {
    using Record = decltype(RecordInstance::value);
    auto wrap = [](const Record& record) { return create_class_object<RecordInstance>(RecordClass(), record); };
    const auto& field = value.*Member;
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(field)>, std::vector<Record>>)
        return to_python_list(field, wrap);
    else
        return wrap(field);
}

template <class Instance, auto Member, class RecordInstance, ClassDefinition& (*RecordClass)()>
GetterDefinition record_getter(const char* name, const char* doc = nullptr) {
    return computed_getter<Instance, &records_to_python<Instance, Member, RecordInstance, RecordClass>>(name, doc);
}

}  // namespace vantu::python
