#pragma once

// The error value of every entry and conversion: an exception kind with its message, made
// into a Python exception only when raised, or an exception already fetched from Python.

#include <Python.h>

#include <expected>
#include <string>

#include "python/binding/py_ref.hpp"

namespace vantu::python {

enum class ErrorKind {
    solve,            // SolveError
    stack,            // StackError
    engine,           // EngineError
    value,            // ValueError
    type,             // TypeError
    runtime,          // RuntimeError
    file_not_found,   // FileNotFoundError
    not_a_directory,  // NotADirectoryError
    is_a_directory,   // IsADirectoryError
    permission,       // PermissionError
    io,               // OSError
    overflow,         // OverflowError; an empty message gives it no argument
    import,           // ImportError
    missing,          // SystemError: a failed call that set no exception
};

class PendingPythonError {
public:
    PendingPythonError(ErrorKind kind, std::string message);

    // Takes the current exception from the interpreter (the missing kind when none is set).
    static PendingPythonError fetch();

    // Sets this error as the current Python exception. A fetched internal failure (a callback
    // that let one through) is resumed: its notice and traceback go to standard error and a
    // fresh internal failure is raised in its place.
    void raise() &&;

    // A ValueError about an argument's value that wrap_argument_error names, as it names
    // type and range errors.
    static PendingPythonError argument_value_error(std::string message);

    // TypeError exactly (not a subclass).
    bool is_exact_type_error() const;

    // The errors that name the failing argument: TypeError and OverflowError exactly (not a
    // subclass), and argument_value_error.
    bool names_its_argument() const;

    // An Exception subclass: not KeyboardInterrupt, SystemExit or an internal failure.
    bool is_ordinary_exception() const;

    // The error's message as Python would show it (str() of the exception).
    std::string message() const;

private:
    PendingPythonError() = default;

    ErrorKind kind_ = ErrorKind::missing;
    std::string message_;
    bool fetched_ = false;
    bool argument_value_ = false;
    PyRef type_, value_, traceback_;
    friend PendingPythonError wrap_argument_error(const char* name, PendingPythonError error);
};

template <class T>
using PyResult = std::expected<T, PendingPythonError>;

inline std::unexpected<PendingPythonError> py_error(ErrorKind kind, std::string message) {
    return std::unexpected(PendingPythonError(kind, std::move(message)));
}

inline std::unexpected<PendingPythonError> fetched_py_error() {
    return std::unexpected(PendingPythonError::fetch());
}

// An error that names its argument becomes the same exception with the message
// "argument '{name}': {message}", keeping its __cause__; every other error passes unchanged.
PendingPythonError wrap_argument_error(const char* name, PendingPythonError error);

// A Python object the interpreter could not create: prints the pending error and throws the
// internal failure "Python API call failed".
[[noreturn]] void python_api_failed();

// Checks the result of a C API call that returns a new object.
inline PyObject* checked_new(PyObject* object) {
    if (object == nullptr) python_api_failed();
    return object;
}

}  // namespace vantu::python
