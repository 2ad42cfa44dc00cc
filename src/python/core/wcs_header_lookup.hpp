#pragma once

// The keyword lookup of Wcs.from_header over any subscriptable Python object (a dict, a FITS
// library's header). Ordinary exceptions of a lookup or conversion mean "absent"; anything
// else (KeyboardInterrupt, SystemExit, an internal failure) stops the read and is kept here.

#include <Python.h>

#include <optional>

#include "core/wcs/wcs_header_reader.hpp"
#include "python/binding/pending_error.hpp"

namespace vantu::python {

class PythonHeaderLookup final : public core::HeaderLookup {
public:
    explicit PythonHeaderLookup(PyObject* header) : header_(header) {}

    core::HeaderLookupResult<std::string> text(std::string_view keyword) override;
    core::HeaderLookupResult<double> number(std::string_view keyword) override;

    // The error that stopped the read; only after a lookup reported the stop.
    PendingPythonError take_stop_error() { return std::move(stop_error_).value(); }

private:
    // header[keyword], empty when absent (None, or an ordinary exception discarded).
    std::expected<PyRef, core::HeaderLookupStopped> item(std::string_view keyword);
    // False for an ordinary exception, which is discarded; any other is kept and stops the read.
    bool stops(PendingPythonError error);

    PyObject* header_;
    std::optional<PendingPythonError> stop_error_;
};

}  // namespace vantu::python
