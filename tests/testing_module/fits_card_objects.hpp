/*
 * Converts header cards between Python tuples and the engine's card types. Inbound, fits_card_of
 * and header_card_of unpack a tuple and let value_of choose the conversion from the kind text;
 * failures travel back as a PyResult error. Outbound, card_list and value_tuple pair kind_name
 * with value_object, and failures are a null pointer with the Python exception already set. The
 * kind words must therefore match in value_of and kind_name, or a card read out could not be
 * passed back in.
 */
#pragma once

// FITS header cards between the test-only groups and Python: read as (keyword, kind, value)
// with kind "Logical", "Integer", "Float", "String" or "Raw", returned in the same form.

#include <Python.h>

#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "fits/fits_card.hpp"
#include "fits/header_card.hpp"
#include "python/binding/converters.hpp"

namespace vantu::testing {

using python::ErrorKind;
using python::py_error;
using python::PyResult;

// The match is exact and case-sensitive, so "integer" ends in the ValueError at the bottom. The
// value must also suit its kind, since each branch runs one converter and returns that converter's
// error unchanged.
inline PyResult<fits::FitsValue> value_of(std::string_view kind, PyObject* value) {
    if (kind == "Logical") return fits::FitsValue::logical(VANTU_TRY(python::to_bool(value)));
    if (kind == "Integer") return fits::FitsValue::integer(VANTU_TRY(python::to_i64(value)));
    if (kind == "Float") return fits::FitsValue::real(VANTU_TRY(python::to_f64(value)));
    if (kind == "String") return fits::FitsValue::string(VANTU_TRY(python::to_text(value)));
    if (kind == "Raw") return fits::FitsValue::raw(VANTU_TRY(python::to_text(value)));
    return py_error(ErrorKind::value, "unknown value kind " + std::string(kind));
}

// A (keyword, kind, value) tuple.
inline PyResult<fits::FitsCard> fits_card_of(PyObject* item) {
    // PyArg_ParseTuple with "O" stores borrowed references, so these pointers are valid only while
    // the tuple lives and must not be released here.
    PyObject *keyword, *kind, *value;
    if (!PyArg_ParseTuple(item, "OOO", &keyword, &kind, &value)) return python::fetched_py_error();
    std::string keyword_text = VANTU_TRY(python::to_text(keyword));
    return fits::FitsCard{std::move(keyword_text), VANTU_TRY(value_of(VANTU_TRY(python::to_text(kind)), value))};
}

// A (keyword, kind, value, comment) tuple.
inline PyResult<fits::HeaderCard> header_card_of(PyObject* item) {
    PyObject *keyword, *kind, *value, *comment;
    if (!PyArg_ParseTuple(item, "OOOO", &keyword, &kind, &value, &comment)) return python::fetched_py_error();
    std::string keyword_text = VANTU_TRY(python::to_text(keyword));
    fits::FitsValue parsed = VANTU_TRY(value_of(VANTU_TRY(python::to_text(kind)), value));
    std::string comment_text = VANTU_TRY(python::to_text(comment));
    // The card takes its comment before its value, while the Python tuple has the value first.
    // Keep this order when editing either side.
    return fits::HeaderCard{std::move(keyword_text), std::move(comment_text), std::move(parsed)};
}

inline const char* kind_name(fits::FitsValue::Kind kind) {
    static const char* const names[] = {"Logical", "Integer", "Float", "String", "Raw"};
    // The enumerator is used directly as an index with no range check, so this table must stay in
    // the enum's order and grow with it.
    return names[static_cast<int>(kind)];
}

// Each accessor returns a pointer that is null when the value is of another kind. Testing the
// pointer and not the number means that a stored 0 or false still takes its own branch.
inline PyObject* value_object(const fits::FitsValue& value) {
    if (const bool* b = value.as_logical()) return PyBool_FromLong(*b);
    if (const auto* i = value.as_integer()) return PyLong_FromLongLong(*i);
    if (const auto* f = value.as_float()) return PyFloat_FromDouble(*f);
    // Only String and Raw are left at this point; the dereference below relies on one of the two
    // accessors being non-null.
    const std::string* text = value.as_string() ? value.as_string() : value.as_raw();
    return PyUnicode_DecodeUTF8(text->data(), static_cast<Py_ssize_t>(text->size()), "strict");
}

inline PyObject* value_tuple(const fits::FitsValue& value) {
    PyObject* payload = value_object(value);
    if (payload == nullptr) return nullptr;
    // "N" hands the payload's reference to the tuple, so it must not be released afterwards.
    return Py_BuildValue("(sN)", kind_name(value.kind()), payload);
}

// A list of make_item(item) for each item; null with an exception on failure.
template <class Items, class MakeItem>
inline PyObject* list_of(const Items& items, MakeItem make_item) {
    PyObject* list = PyList_New(0);
    if (list == nullptr) return nullptr;
    for (const auto& entry : items) {
        PyObject* item = make_item(entry);
        // PyList_Append takes a reference of its own, so the item's first reference is dropped on
        // both paths. The null-tolerant release covers the case where make_item itself failed, and
        // dropping the list frees the entries already added.
        if (item == nullptr || PyList_Append(list, item) < 0) {
            Py_XDECREF(item);
            Py_DECREF(list);
            return nullptr;
        }
        Py_DECREF(item);
    }
    return list;
}

inline PyObject* card_list(std::span<const fits::FitsCard> cards) {
    return list_of(cards, [](const fits::FitsCard& card) -> PyObject* {
        PyObject* payload = value_object(card.value);
        if (payload == nullptr) return nullptr;
        return Py_BuildValue("(s#sN)", card.keyword.data(), static_cast<Py_ssize_t>(card.keyword.size()),
                             kind_name(card.value.kind()), payload);
    });
}

}  // namespace vantu::testing
