#pragma once

// Bayer layouts between the test-only groups and Python: (pattern name or None, x offset,
// y offset).

#include <Python.h>

#include "base/result.hpp"
#include "fits/fits_frame_keywords.hpp"
#include "python/binding/converters.hpp"
#include "stacking/frames/bayer_layout.hpp"

namespace vantu::testing {

inline python::PyResult<stacking::BayerLayout> bayer_layout_of(PyObject* object) {
    PyObject* pattern_object;
    unsigned long long x, y;
    if (!PyArg_ParseTuple(object, "OKK", &pattern_object, &x, &y)) return python::fetched_py_error();
    stacking::BayerLayout layout{std::nullopt, x, y};
    if (pattern_object != Py_None) {
        layout.pattern = fits::parse_bayer_pattern(VANTU_TRY(python::to_text(pattern_object)));
        if (!layout.pattern) return python::py_error(python::ErrorKind::value, "unknown Bayer pattern");
    }
    return layout;
}

// A new reference, or null with the error raised.
inline PyObject* bayer_layout_tuple(const stacking::BayerLayout& layout) {
    return Py_BuildValue("(zKK)", layout.pattern ? fits::bayer_pattern_name(*layout.pattern).data() : nullptr,
                         static_cast<unsigned long long>(layout.x_offset),
                         static_cast<unsigned long long>(layout.y_offset));
}

}  // namespace vantu::testing
