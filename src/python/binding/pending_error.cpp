/*
 * Carries an error through C++ code as a value and turns it into a Python exception when raise()
 * is called. fetched_ tells its two forms apart: a kind with a message, which holds no Python
 * object, or the type, value and traceback that fetch() took from the interpreter. The queries
 * branch on that flag, and wrap_argument_error uses one of them to decide whether to add the
 * argument's name. A failing Python call inside this code throws InternalFailureError through
 * python_api_failed.
 */
#include "python/binding/pending_error.hpp"

#include <cstdio>

#include "python/binding/exceptions.hpp"

namespace vantu::python {
namespace {

constexpr const char* missing_error_text = "attempted to fetch exception but none was set";

PyObject* exception_class(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::solve: return solve_error_type();
        case ErrorKind::stack: return stack_error_type();
        case ErrorKind::engine: return engine_error_type();
        case ErrorKind::value: return PyExc_ValueError;
        case ErrorKind::type: return PyExc_TypeError;
        case ErrorKind::runtime: return PyExc_RuntimeError;
        case ErrorKind::file_not_found: return PyExc_FileNotFoundError;
        case ErrorKind::not_a_directory: return PyExc_NotADirectoryError;
        case ErrorKind::is_a_directory: return PyExc_IsADirectoryError;
        case ErrorKind::permission: return PyExc_PermissionError;
        case ErrorKind::io: return PyExc_OSError;
        case ErrorKind::overflow: return PyExc_OverflowError;
        case ErrorKind::import: return PyExc_ImportError;
        case ErrorKind::missing: return PyExc_SystemError;
    }
    // Every enumerator returns above, so only a value outside the enumeration gets here.
    return PyExc_SystemError;
}

// Gives an empty string for null, for a str() that raises and for text that UTF-8 cannot encode.
// The last two set an exception of their own, which is cleared so that it does not stay pending
// behind the error being described.
std::string str_of(PyObject* object) {
    if (object == nullptr) return {};
    PyRef text = PyRef::steal(PyObject_Str(object));
    if (!text) {
        PyErr_Clear();
        return {};
    }
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(text.get(), &size);
    if (utf8 == nullptr) {
        PyErr_Clear();
        return {};
    }
    return std::string(utf8, static_cast<std::size_t>(size));
}

}  // namespace

PendingPythonError::PendingPythonError(ErrorKind kind, std::string message)
    : kind_(kind), message_(std::move(message)) {}

PendingPythonError PendingPythonError::fetch() {
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    if (type == nullptr) return PendingPythonError(ErrorKind::missing, missing_error_text);
    // PyErr_Fetch may hand over a bare class with a message or nothing as its value. Normalizing
    // makes `value` an exception instance, which the traceback call below and the cause lookup in
    // wrap_argument_error need.
    PyErr_NormalizeException(&type, &value, &traceback);
    if (traceback != nullptr && value != nullptr) PyException_SetTraceback(value, traceback);
    PendingPythonError error;
    error.fetched_ = true;
    error.type_ = PyRef::steal(type);
    error.value_ = PyRef::steal(value);
    error.traceback_ = PyRef::steal(traceback);
    return error;
}

// Uses the error up: PyErr_Restore takes over the three references, and release() leaves the
// members empty so that they are not dropped a second time.
void PendingPythonError::raise() && {
    if (!fetched_) {
        // PyErr_SetNone leaves the exception's args empty, where an empty message would give it
        // one empty string.
        if (kind_ == ErrorKind::overflow && message_.empty()) {
            PyErr_SetNone(PyExc_OverflowError);
            return;
        }
        // Messages may carry file names that are not UTF-8: show those bytes as U+FFFD.
        PyObject* text = PyUnicode_DecodeUTF8(message_.data(), static_cast<Py_ssize_t>(message_.size()), "replace");
        if (text == nullptr) python_api_failed();
        PyErr_SetObject(exception_class(kind_), text);
        // PyErr_SetObject takes its own reference to the text, so the one made here must still be
        // dropped.
        Py_DECREF(text);
        return;
    }
    if (PyErr_GivenExceptionMatches(type_.get(), internal_failure_type())) {
        std::fputs("vantu: resuming an internal failure that was fetched from Python\n", stderr);
        std::fputs("Python stack trace below:\n", stderr);
        // The text is read first because PyErr_Restore gives the value away. PyErr_Print then
        // clears the exception, so none is pending in Python when the C++ exception is thrown.
        std::string text = str_of(value_.get());
        PyErr_Restore(type_.release(), value_.release(), traceback_.release());
        PyErr_Print();
        if (text.empty()) text = "internal failure inside a Python callback";
        throw InternalFailureError(text);
    }
    PyErr_Restore(type_.release(), value_.release(), traceback_.release());
}

// The flag is all that separates this from a plain ErrorKind::value error, which
// wrap_argument_error passes on unchanged.
PendingPythonError PendingPythonError::argument_value_error(std::string message) {
    PendingPythonError error(ErrorKind::value, std::move(message));
    error.argument_value_ = true;
    return error;
}

bool PendingPythonError::is_exact_type_error() const {
    return fetched_ ? type_.get() == PyExc_TypeError : kind_ == ErrorKind::type;
}

bool PendingPythonError::names_its_argument() const {
    // The flag is not consulted for a fetched error, so a ValueError raised by Python code passes
    // without the argument's name.
    if (fetched_) return type_.get() == PyExc_TypeError || type_.get() == PyExc_OverflowError;
    return kind_ == ErrorKind::type || kind_ == ErrorKind::overflow || argument_value_;
}

bool PendingPythonError::is_ordinary_exception() const {
    return !fetched_ || PyErr_GivenExceptionMatches(type_.get(), PyExc_Exception);
}

std::string PendingPythonError::message() const { return fetched_ ? str_of(value_.get()) : message_; }

// For the argument gain, "expected a float" becomes "argument 'gain': expected a float". A value
// error loses its flag here and is not prefixed again by a second wrap; type and overflow errors
// would be.
PendingPythonError wrap_argument_error(const char* name, PendingPythonError error) {
    if (!error.names_its_argument()) return error;
    std::string text = std::string("argument '") + name + "': " + error.message();
    if (!error.fetched_) return PendingPythonError(error.kind_, std::move(text));
    // The type is exactly TypeError or OverflowError at this point, and both can be built from a
    // single string.
    PyRef wrapped = PyRef::steal(PyObject_CallFunction(error.type_.get(), "s#", text.data(),
                                                       static_cast<Py_ssize_t>(text.size())));
    if (!wrapped) python_api_failed();
    // PyException_GetCause returns a new reference and PyException_SetCause takes it over, so
    // nothing is left to release. The new exception does not receive the old traceback.
    if (PyObject* cause = PyException_GetCause(error.value_.get())) PyException_SetCause(wrapped.get(), cause);
    PendingPythonError result;
    result.fetched_ = true;
    result.type_ = std::move(error.type_);
    result.value_ = std::move(wrapped);
    return result;
}

void python_api_failed() {
    // PyErr_Print must not be called with no exception set, since that is a fatal error in the
    // interpreter.
    if (PyErr_Occurred()) PyErr_Print();
    throw InternalFailureError("Python API call failed");
}

}  // namespace vantu::python
