/*
 * Turns the C++ exception being handled into a pending Python exception, for the guards to call
 * from their catch blocks.
 */
#include "python/binding/entry_guard.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>

#include "python/binding/exceptions.hpp"

namespace vantu::python {
namespace {

constexpr const char* generic_failure_text = "vantu: internal failure without a description";
constexpr const char* out_of_memory_text = "out of memory: a buffer the call needs could not be allocated";

void set_internal_failure(const char* text) {
    PyErr_SetString(internal_failure_type(), text);
}

void raise_current_failure() {
    try {
        // Rethrows the exception in flight to sort it by type; outside a catch block this would
        // terminate the process. bad_alloc must come first, since it also derives from
        // std::exception.
        throw;
    } catch (const std::bad_alloc&) {
        PyErr_SetString(PyExc_MemoryError, out_of_memory_text);
    } catch (const std::exception& failure) {
        set_internal_failure(failure.what());
    } catch (...) {
        set_internal_failure(generic_failure_text);
    }
}

}  // namespace

void raise_boundary_failure() noexcept {
    try {
        raise_current_failure();
    } catch (...) {
        // Reached when raising fails itself, for example when internal_failure_type throws because
        // its class cannot be created.
        std::fputs("vantu: an uncaught failure reached the boundary to the Python interpreter\n", stderr);
        std::abort();
    }
}

void report_unraisable_failure() noexcept {
    raise_boundary_failure();
    PyErr_WriteUnraisable(nullptr);
}

}  // namespace vantu::python
