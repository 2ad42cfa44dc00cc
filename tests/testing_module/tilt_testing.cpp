// detection_result(stars, width, height) -> vantu.StarDetectionResult, each star a tuple
// (x, y, hfr, eccentricity or None, theta or None); r_squared is present with a theta.
#include <Python.h>

#include <cstdint>
#include <optional>

#include "base/result.hpp"
#include "python/binding/converters.hpp"
#include "python/binding/entry_guard.hpp"
#include "python/stars/measured_star_classes.hpp"
#include "testing_support.hpp"

namespace vantu::testing {
namespace {

using python::PyResult;

// None becomes an empty optional, so a missing value stays distinct from 0.0; any other object
// goes through to_f64, whose failure VANTU_TRY hands to the caller.
PyResult<std::optional<double>> optional_f64(PyObject* object) {
    if (object == Py_None) return std::optional<double>();
    return std::optional<double>(VANTU_TRY(python::to_f64(object)));
}

// The star itself is parsed as an argument tuple, so a wrong item count fails with a Python
// exception already set, which fetched_py_error picks up. The five pointers are borrowed from the
// tuple.
PyResult<stars::MeasuredStar> star_from_tuple(PyObject* tuple) {
    PyObject *x, *y, *hfr, *eccentricity, *theta;
    if (!PyArg_ParseTuple(tuple, "OOOOO", &x, &y, &hfr, &eccentricity, &theta)) return python::fetched_py_error();
    stars::MeasuredStar star;
    star.x = VANTU_TRY(python::to_f64(x));
    star.y = VANTU_TRY(python::to_f64(y));
    star.hfr = VANTU_TRY(python::to_f64(hfr));
    star.eccentricity = VANTU_TRY(optional_f64(eccentricity));
    star.theta = VANTU_TRY(optional_f64(theta));
    // The tuple has no item for r_squared, so a theta brings a fixed 1.0; the star (10, 20, 2.5,
    // 0.4, None) skips this line.
    if (star.theta) star.r_squared = 1.0;
    return star;
}

PyResult<PyObject*> detection_result(PyObject*, PyObject* args) {
    PyObject* list;
    unsigned long long width, height;
    if (!PyArg_ParseTuple(args, "OKK", &list, &width, &height)) return python::fetched_py_error();
    stars::StarDetectionResult result;
    result.stars = VANTU_TRY(python::to_list(star_from_tuple)(list));
    result.width = width;
    result.height = height;
    return python::create_class_object<python::StarDetectionResultInstance>(python::star_detection_result_class(),
                                                                            std::move(result));
}

// The interpreter calls this through a plain C function pointer, so guard_object turns the
// PyResult into an object pointer here and noexcept keeps C++ exceptions from crossing into C.
PyObject* detection_result_entry(PyObject* module, PyObject* args) noexcept {
    return python::guard_object([&] { return detection_result(module, args); });
}

PyMethodDef methods[] = {
    {"detection_result", detection_result_entry, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

int register_tilt_testing(PyObject* module) {
    // Both class cells are filled before the function is added, so detection_result cannot be
    // called while a class still lacks its type. Either failure returns -1 with nothing added.
    if (adopt_class(python::star_detection_result_class()) < 0) return -1;
    if (adopt_class(python::measured_star_class()) < 0) return -1;
    return PyModule_AddFunctions(module, methods);
}

}  // namespace vantu::testing
