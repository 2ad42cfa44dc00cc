/*
 * Hands out exception classes from static cells, which create_exception fills on the first call
 * and returns unchanged afterwards. The cells have no lock of their own, so callers must hold the
 * interpreter lock. The returned pointer is borrowed from the cell, and any of the functions can
 * throw InternalFailureError while its class does not exist yet.
 */
#include "python/binding/exceptions.hpp"

namespace vantu::python {
namespace {

PyObject* create_exception(PyObject*& cell, const char* qualified_name, const char* doc, PyObject* base) {
    if (cell == nullptr) {
        PyObject* created = PyErr_NewExceptionWithDoc(qualified_name, doc, base, nullptr);
        if (created == nullptr) {
            // Prints the Python error and clears it, so that none is left pending beside the C++
            // exception.
            PyErr_Print();
            throw InternalFailureError("Failed to initialize new exception type.");
        }
        cell = created;  // kept for the process
    }
    return cell;
}

}  // namespace

PyObject* solve_error_type() {
    static PyObject* cell = nullptr;
    return create_exception(cell, "vantu.SolveError",
                            "The field could not be solved (too few stars, no catalog match, or no "
                            "verified hypothesis).",
                            PyExc_RuntimeError);
}

PyObject* stack_error_type() {
    static PyObject* cell = nullptr;
    return create_exception(cell, "vantu.StackError", "Calibration, registration, or stacking failed.",
                            PyExc_RuntimeError);
}

PyObject* engine_error_type() {
    static PyObject* cell = nullptr;
    // Checked before create_exception does so again, to avoid building the tuple of bases on later
    // calls.
    if (cell != nullptr) return cell;
    // Also a ValueError: most of these errors refuse an argument's value, which callers catch as
    // ValueError wherever else it is refused.
    PyObject* bases = PyTuple_Pack(2, PyExc_RuntimeError, PyExc_ValueError);
    if (bases == nullptr) {
        PyErr_Print();
        throw InternalFailureError("Failed to initialize new exception type.");
    }
    create_exception(cell, "vantu.EngineError",
                     "Stretching, color composition, background fitting, or deconvolution failed during computation.",
                     bases);
    // The new class holds its own reference to its bases, so ours is given back.
    Py_DECREF(bases);
    return cell;
}

PyObject* internal_failure_type() {
    static PyObject* cell = nullptr;
    return create_exception(cell, "vantu_internal.InternalFailure",
                            "An invariant of vantu's native code failed; please report it.",
                            PyExc_BaseException);
}

}  // namespace vantu::python
