/*
 * Builds PyMethodDef rows whose name and docstring pointers stay valid for the whole process.
 */
#include "python/binding/method_table.hpp"

#include <deque>

namespace vantu::python {

const char* keep_text(std::string text) {
    // A deque does not move its elements when it grows at the end, so earlier c_str() pointers
    // hold even for short strings stored inside the std::string itself.
    static std::deque<std::string> kept;  // under the interpreter lock; never shrinks
    return kept.emplace_back(std::move(text)).c_str();
}

PyMethodDef method_row(const ParameterSpec* spec, std::string_view name, std::string_view doc_text,
                       PyCFunction entry, std::string_view signature_without_arguments) {
    PyMethodDef row{};
    row.ml_meth = entry;
    if (spec != nullptr) {
        row.ml_name = keep_text(std::string(spec->name));
        row.ml_flags = METH_VARARGS | METH_KEYWORDS;
        row.ml_doc = keep_text(docstring_with_signature(*spec, doc_text));
    } else {
        row.ml_name = keep_text(std::string(name));
        row.ml_flags = METH_NOARGS;
        // CPython splits the docstring at the "--" line and exposes the part before it as
        // __text_signature__.
        row.ml_doc = keep_text(std::string(name) + std::string(signature_without_arguments) + "\n--\n\n" +
                               std::string(doc_text));
    }
    return row;
}

}  // namespace vantu::python
