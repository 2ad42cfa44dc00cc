#pragma once

// Heap-type classes that wrap one engine value per instance: built once per process from a
// static ClassDefinition, never subclassable, no instance dict, no weak references.

#include <Python.h>
#include <structmember.h>

#include <atomic>
#include <cstdint>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "python/binding/entry_guard.hpp"
#include "python/binding/converters.hpp"
#include "python/binding/exceptions.hpp"
#include "python/binding/parameters.hpp"

namespace vantu::python {

// One method of a class: its parameter list (null for a method without arguments), its doc
// text after the signature line, and its entry.
struct MethodDefinition {
    const ParameterSpec* spec;
    std::string_view name;  // used when spec is null
    std::string_view doc_text;
    PyCFunction entry;
    bool is_static = false;
};

struct GetterDefinition {
    const char* name;
    getter entry;
    const char* doc = nullptr;
};

struct ClassDefinition {
    const char* name;  // "Star"
    std::string_view doc_text;
    const ParameterSpec* constructor;  // null: calling the class is refused
    newfunc construct;                 // the constructor's entry when there is one
    Py_ssize_t instance_size;
    destructor deallocate;
    std::vector<PyType_Slot> special_slots;  // __repr__, __len__, __bool__, __iter__, __next__
    std::vector<MethodDefinition> methods;
    std::vector<GetterDefinition> getters;
    std::vector<PyMemberDef> members = {};  // read-only plain fields, read by the interpreter itself

    PyTypeObject* type = nullptr;  // built on first need, kept for the process
};

// The class object for registration: a failure is RuntimeError "An error occurred while
// initializing class {name}" with the cause attached.
PyResult<PyTypeObject*> class_object_for_registration(ClassDefinition& definition);
// The class object while serving a call: a failure is an internal failure.
PyTypeObject* class_object(ClassDefinition& definition);

// Instance layouts. Frozen classes hold the value alone; the four mutable ones add a borrow
// counter (0 free, n shared, -1 exclusive).
template <class Value>
struct FrozenInstance {
    PyObject_HEAD
    Value value;
};

template <class Value>
struct MutableInstance {
    PyObject_HEAD
    Value value;
    std::atomic<std::intptr_t> borrow;
};

template <class Instance>
void deallocate_instance(PyObject* self) noexcept {
    guard_deallocation([self] {
        PyTypeObject* type = Py_TYPE(self);
        using Value = decltype(Instance::value);
        reinterpret_cast<Instance*>(self)->value.~Value();
        auto free_slot = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
        if (free_slot == nullptr) throw InternalFailureError("PyBaseObject_Type should have tp_free");
        free_slot(self);
        Py_DECREF(type);  // instances of heap types own a reference to their type
    });
}

// A class of read-only attributes only, listed in declaration order, with no constructor;
// special slots (its repr, its truth value) where it has them.
template <class Instance>
ClassDefinition read_only_class(const char* name, std::string_view doc_text, std::vector<GetterDefinition> getters,
                                std::vector<PyType_Slot> special_slots = {}) {
    return ClassDefinition{
        .name = name,
        .doc_text = doc_text,
        .constructor = nullptr,
        .construct = nullptr,
        .instance_size = sizeof(Instance),
        .deallocate = &deallocate_instance<Instance>,
        .special_slots = std::move(special_slots),
        .methods = {},
        .getters = std::move(getters),
    };
}

// Allocates an instance of `type` and moves the value in; the value is consumed either way.
template <class Instance>
PyResult<PyObject*> allocate_instance(PyTypeObject* type, decltype(Instance::value)&& value) {
    auto allocate = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
    PyObject* object = allocate(type, 0);
    if (object == nullptr) return fetched_py_error();
    auto* instance = reinterpret_cast<Instance*>(object);
    using Value = decltype(Instance::value);
    new (&instance->value) Value(std::move(value));
    if constexpr (requires { instance->borrow; }) new (&instance->borrow) std::atomic<std::intptr_t>(0);
    return object;
}

// Moves an engine value into a new object of exactly this class.
template <class Instance>
PyResult<PyObject*> create_class_object(ClassDefinition& definition, decltype(Instance::value) value) {
    return allocate_instance<Instance>(class_object(definition), std::move(value));
}

// The receiver or argument check: an instance of the class, kept alive by the caller's
// reference for the call.
template <class Instance>
PyResult<Instance*> downcast(ClassDefinition& definition, PyObject* object) {
    if (!PyObject_TypeCheck(object, class_object(definition)))
        return std::unexpected(type_refusal(object, definition.name));
    return reinterpret_cast<Instance*>(object);
}

// Constructor entry: Build(type, args, kwargs) returns PyResult<Value>.
template <class Instance, auto Build>
PyObject* constructor_entry(PyTypeObject* type, PyObject* args, PyObject* kwargs) noexcept {
    return guard_object([&]() -> PyResult<PyObject*> {
        auto value = Build(args, kwargs);
        if (!value) return std::unexpected(std::move(value).error());
        return allocate_instance<Instance>(type, std::move(*value));
    });
}

}  // namespace vantu::python
