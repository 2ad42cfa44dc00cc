/*
 * Turns one parameter table into the signature text of a docstring and into the argument slots of
 * a call. bind_arguments checks the table, fills the slots in table order from the positional
 * tuple and then from the keywords, reports what is missing, and last passes each filled slot to
 * refuse_masked_array. BoundArguments::slot later finds a value by its parameter's name. A mistake
 * in the table throws InternalFailureError, while a mistake in the call comes back as a pending
 * TypeError.
 */
#include "python/binding/parameters.hpp"

#include <vector>

#include "python/binding/exceptions.hpp"
#include "python/binding/masked_array_refusal.hpp"

namespace vantu::python {
namespace {

// One name gives 'a', two give 'a' and 'b', three give 'a', 'b', and 'c'. With three names, i = 1
// takes the plain comma and i = 2, the last, takes the comma with "and".
std::string quoted_names(const std::vector<std::string_view>& names) {
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) text += names.size() == 2 ? " and " : (i + 1 == names.size() ? ", and " : ", ");
        text += "'";
        text += names[i];
        text += "'";
    }
    return text;
}

PendingPythonError type_error(std::string text) { return PendingPythonError(ErrorKind::type, std::move(text)); }

// `word` is "positional" or "keyword". With x and y missing from detect the text is: detect()
// missing 2 required positional arguments: 'x' and 'y'.
PendingPythonError missing_arguments(const ParameterSpec& spec, const std::vector<std::string_view>& names,
                                     const char* word) {
    return type_error(spec.full_name() + " missing " + std::to_string(names.size()) + " required " + word +
                      (names.size() == 1 ? " argument: " : " arguments: ") + quoted_names(names));
}

}  // namespace

std::string ParameterSpec::full_name() const {
    std::string text;
    if (!class_name.empty()) {
        text += class_name;
        text += ".";
    }
    text += name;
    text += "()";
    return text;
}

// A method with a required x and a keyword-only peak that defaults to None gives "($self, x, *,
// peak=None)".
std::string parenthesised_parameters(const ParameterSpec& spec) {
    std::string text = "(";
    bool first = true;
    // Each entry, the bare star included, must call this exactly once before its text: the first
    // call only clears the flag, the later ones write the comma.
    auto separator = [&] {
        if (!first) text += ", ";
        first = false;
    };
    if (spec.receiver == Receiver::self) {
        separator();
        text += "$self";
    }
    bool star_written = false;
    for (const Parameter& parameter : spec.parameters) {
        // The star goes in once, ahead of the first keyword-only parameter; a second one would
        // make the signature invalid Python.
        if (parameter.keyword_only && !star_written) {
            separator();
            text += "*";
            star_written = true;
        }
        separator();
        text += parameter.name;
        if (!parameter.required()) {
            // Python reads "..." back as Ellipsis, which no entry takes: the default must be written out.
            if (parameter.default_text == "...")
                throw InternalFailureError("parameter " + std::string(parameter.name) + " of " + spec.full_name() +
                                           " shows no default");
            text += "=";
            text += parameter.default_text;
        }
    }
    if (!spec.extra_keywords.empty()) {
        separator();
        text += "**";
        text += spec.extra_keywords;
    }
    text += ")";
    return text;
}

// CPython takes the text before the "--" line as __text_signature__ and leaves it out of __doc__,
// but only if the docstring starts with the object's own name. A constructor's text documents the
// class, so it opens with the class name instead of "__new__".
std::string docstring_with_signature(const ParameterSpec& spec, std::string_view doc_text) {
    std::string text(spec.name == "__new__" ? spec.class_name : spec.name);
    text += parenthesised_parameters(spec);
    text += "\n--\n\n";
    text += doc_text;
    return text;
}

// A null result means that the parameter exists but nothing was passed for it. A name outside the
// table is an error in the calling C++ code, so it throws and does not become a Python TypeError.
PyObject* BoundArguments::slot(std::string_view name) const {
    for (std::size_t i = 0; i < spec_->parameters.size(); ++i)
        if (spec_->parameters[i].name == name) return slots_[i];
    throw InternalFailureError("no parameter named " + std::string(name) + " in " + spec_->full_name());
}

// The result keeps a pointer to `spec` and borrowed references into `args` and `kwargs`, so all
// three must outlive it. Either of `args` and `kwargs` may be null.
PyResult<BoundArguments> bind_arguments(const ParameterSpec& spec, PyObject* args, PyObject* kwargs) {
    const auto& parameters = spec.parameters;
    // The slots are a fixed array of max_parameters entries, so this check has to come before any
    // indexing by parameter.
    if (parameters.size() > max_parameters) throw InternalFailureError("too many parameters in " + spec.full_name());
    std::size_t positional = 0, required_positional = 0;
    for (const Parameter& parameter : parameters) {
        if (parameter.keyword_only) continue;
        // `positional` equals the parameter's index only while no keyword-only one has come
        // before. In the order a, keyword-only k, b, the count is 1 at b but its index is 2, and
        // this throws. Tuple item i can therefore go straight into slot i below.
        if (positional != static_cast<std::size_t>(&parameter - parameters.data()))
            throw InternalFailureError("positional parameter after keyword-only ones in " + spec.full_name());
        ++positional;
        if (parameter.required()) ++required_positional;
    }

    BoundArguments bound;
    bound.spec_ = &spec;
    const std::size_t given = args == nullptr ? 0 : static_cast<std::size_t>(PyTuple_Size(args));
    // Stops at the shorter of the two counts; surplus arguments are not stored and are reported
    // next.
    for (std::size_t i = 0; i < given && i < positional; ++i) bound.slots_[i] = PyTuple_GetItem(args, i);
    if (given > positional) {
        std::string text = spec.full_name() + " takes ";
        // With two required parameters, one with a default and four arguments, the text reads
        // "takes from 2 to 3 positional arguments but 4 were given".
        if (required_positional == positional)
            text += std::to_string(positional);
        else
            text += "from " + std::to_string(required_positional) + " to " + std::to_string(positional);
        text += " positional arguments but " + std::to_string(given) + (given == 1 ? " was given" : " were given");
        return std::unexpected(type_error(std::move(text)));
    }

    if (kwargs != nullptr) {
        PyObject *key = nullptr, *value = nullptr;
        Py_ssize_t position = 0;
        while (PyDict_Next(kwargs, &position, &key, &value)) {
            Py_ssize_t length = 0;
            const char* utf8 = PyUnicode_Check(key) ? PyUnicode_AsUTF8AndSize(key, &length) : nullptr;
            // A key that is not a string and a string that cannot be encoded as UTF-8 end in the
            // same TypeError. The second case leaves a Python exception set, which has to be
            // cleared before another error is returned.
            if (utf8 == nullptr) {
                PyErr_Clear();
                return std::unexpected(type_error(spec.full_name() + " keywords must be strings"));
            }
            // The view points into the UTF-8 buffer cached in the key object, which `kwargs` keeps
            // alive during the loop.
            const std::string_view name(utf8, static_cast<std::size_t>(length));
            // Keyword-only parameters are searched first, then the positional ones.
            std::optional<std::size_t> found;
            for (int pass = 0; pass < 2 && !found; ++pass)
                for (std::size_t i = 0; i < parameters.size(); ++i)
                    if (parameters[i].keyword_only == (pass == 0) && parameters[i].name == name) {
                        found = i;
                        break;
                    }
            if (!found) {
                if (spec.extra_keywords.empty())
                    return std::unexpected(type_error(spec.full_name() + " got an unexpected keyword argument '" +
                                                      std::string(name) + "'"));
                // The dict is made at the first unknown keyword, so extra_keywords() stays null
                // when there was none.
                if (!bound.extra_) bound.extra_ = PyRef::steal(checked_new(PyDict_New()));
                if (PyDict_SetItem(bound.extra_.get(), key, value) < 0) return fetched_py_error();
                continue;
            }
            // Dict keys are unique, so a slot already filled here was filled by position, as x is
            // in f(1, x=2).
            if (bound.slots_[*found] != nullptr)
                return std::unexpected(type_error(spec.full_name() + " got multiple values for argument '" +
                                                  std::string(name) + "'"));
            bound.slots_[*found] = value;
        }
    }

    std::vector<std::string_view> missing;
    // With the required positional parameters listed first, a count that reaches
    // required_positional has filled them all. Below it, keywords may still have filled the rest,
    // so the slots decide what is missing.
    if (given < required_positional) {
        for (std::size_t i = 0; i < parameters.size(); ++i)
            if (!parameters[i].keyword_only && parameters[i].required() && bound.slots_[i] == nullptr)
                missing.push_back(parameters[i].name);
        if (!missing.empty()) return std::unexpected(missing_arguments(spec, missing, "positional"));
    }
    // `missing` is still empty here, because missing positional parameters have already returned.
    // They are thus reported alone, ahead of the keyword-only ones.
    for (std::size_t i = 0; i < parameters.size(); ++i)
        if (parameters[i].keyword_only && parameters[i].required() && bound.slots_[i] == nullptr)
            missing.push_back(parameters[i].name);
    if (!missing.empty()) return std::unexpected(missing_arguments(spec, missing, "keyword"));
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        // An omitted optional parameter has no object to examine; its default is applied later, by
        // get_or or get_optional.
        if (bound.slots_[i] == nullptr) continue;
        auto accepted = refuse_masked_array(bound.slots_[i]);
        if (!accepted) return std::unexpected(
                wrap_argument_error(std::string(parameters[i].name).c_str(), std::move(accepted).error()));
    }
    return bound;
}

}  // namespace vantu::python
