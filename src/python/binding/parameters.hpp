#pragma once

// The parameter list of one Python entry. The same table drives argument binding and the
// text signature in the docstring, so the two cannot drift.

#include <Python.h>

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "python/binding/pending_error.hpp"

namespace vantu::python {

struct Parameter {
    std::string_view name;
    // Python text of the default as the signature shows it (the real value, or None); empty for a
    // required parameter.
    std::string_view default_text = {};
    bool keyword_only = false;

    constexpr bool required() const { return default_text.empty(); }
};

inline constexpr Parameter keyword(std::string_view name, std::string_view default_text = {}) {
    return Parameter{name, default_text, true};
}

enum class Receiver { none, self };

struct ParameterSpec {
    std::string_view name;        // "detect", or the member name ("__new__" for a constructor)
    std::string_view class_name;  // empty for a module function
    std::span<const Parameter> parameters;
    Receiver receiver = Receiver::none;  // `$self` in the text signature of a method
    std::string_view extra_keywords = {};  // "options" gathers unknown keywords as `**options`

    std::string full_name() const;  // "detect()", "Star.__new__()"
};

inline constexpr std::size_t max_parameters = 32;

// "(x, y, flux, peak=None, area=1)"
std::string parenthesised_parameters(const ParameterSpec& spec);
// "name(...)\n--\n\n" followed by the doc text.
std::string docstring_with_signature(const ParameterSpec& spec, std::string_view doc_text);

class BoundArguments;

// Either a converted value or the conversion's error, wrapped with the parameter's name.
template <class Converter>
using ConvertedType = typename std::invoke_result_t<Converter, PyObject*>::value_type;

// The slots of one call after binding: borrowed references, empty where nothing was passed.
class BoundArguments {
public:
    PyObject* slot(std::string_view name) const;
    bool given(std::string_view name) const { return slot(name) != nullptr; }
    // Unknown keywords of an entry that gathers them (a new dict), or null.
    PyObject* extra_keywords() const { return extra_.get(); }

    // A required argument.
    template <class Converter>
    PyResult<ConvertedType<Converter>> get(std::string_view name, Converter convert) const {
        return wrap(name, convert(slot(name)));
    }

    // An argument with a non-None default: an explicit None goes to the converter.
    template <class Converter, class Fallback>
    PyResult<ConvertedType<Converter>> get_or(std::string_view name, Converter convert, Fallback fallback) const {
        PyObject* object = slot(name);
        if (object == nullptr) return ConvertedType<Converter>(fallback);
        return wrap(name, convert(object));
    }

    // An argument whose default is None: omitted or None both give nullopt.
    template <class Converter>
    PyResult<std::optional<ConvertedType<Converter>>> get_optional(std::string_view name, Converter convert) const {
        PyObject* object = slot(name);
        if (object == nullptr || object == Py_None) return std::optional<ConvertedType<Converter>>();
        auto converted = wrap(name, convert(object));
        if (!converted) return std::unexpected(std::move(converted).error());
        return std::optional<ConvertedType<Converter>>(std::move(*converted));
    }

private:
    friend PyResult<BoundArguments> bind_arguments(const ParameterSpec&, PyObject*, PyObject*);
    template <class T>
    PyResult<T> wrap(std::string_view name, PyResult<T> result) const {
        if (result) return result;
        return std::unexpected(wrap_argument_error(std::string(name).c_str(), std::move(result).error()));
    }

    const ParameterSpec* spec_ = nullptr;
    std::array<PyObject*, max_parameters> slots_{};
    PyRef extra_;
};

// Binds positional and keyword arguments by the interpreter's own rules and messages; no
// argument is converted here.
PyResult<BoundArguments> bind_arguments(const ParameterSpec& spec, PyObject* args, PyObject* kwargs);

}  // namespace vantu::python
