// Test-only entry of the CFA impulse filter.
//   filter_cfa_impulses(image, pattern, low_sigma, high_sigma) -> (filtered image, count)
//     image a float32 (h, w) or (h, w, 3) array, pattern a Bayer pattern name or None; a
//     StackError raises ValueError with its display text
#include <Python.h>

#include "base/result.hpp"
#include "python/binding/converters.hpp"
#include "python/binding/entry_guard.hpp"
#include "python/binding/image_arrays.hpp"
#include "python/binding/interpreter_lock.hpp"
#include "stacking/cfa_impulse_filter.hpp"

namespace vantu::testing {
namespace {

using python::ErrorKind;
using python::py_error;
using python::PyResult;

// Converts the array and the optional pattern name, runs the impulse filter on the image in place,
// and returns the image's samples with the count. Every step that touches Python objects stays
// outside the block that releases the interpreter lock.
PyObject* filter_cfa_impulses(PyObject*, PyObject* args) noexcept {
    return python::guard_object([args]() -> PyResult<PyObject*> {
        PyObject *array, *pattern_object;
        float low, high;
        if (!PyArg_ParseTuple(args, "OOff", &array, &pattern_object, &low, &high)) return python::fetched_py_error();
        stacking::StackImage image =
            VANTU_TRY(python::borrow_ndarray_image(VANTU_TRY(python::extract_f32_image_arg(array))));
        std::optional<fits::BayerPattern> pattern;
        if (pattern_object != Py_None) {
            // An unknown name gives an empty optional, which must be refused here: passed on, it
            // would look the same as None.
            pattern = fits::parse_bayer_pattern(VANTU_TRY(python::to_text(pattern_object)));
            if (!pattern) return py_error(ErrorKind::value, "unknown Bayer pattern");
        }
        // The zero is only a starting value, so that count outlives the block that releases the
        // lock.
        std::expected<std::uint64_t, stacking::StackError> count = 0;
        {
            python::ReleasedInterpreterLock released;
            count = stacking::filter_cfa_impulses(image, pattern, {low, high});
        }
        if (!count) return py_error(ErrorKind::value, count.error().display());
        // The sizes are read before the image is moved from in the next statement.
        const std::size_t width = image.width(), height = image.height(), channels = image.channels();
        PyObject* filtered = VANTU_TRY(python::image_to_ndarray(width, height, channels, std::move(image).take_samples()));
        // "N" hands the reference to filtered over to the tuple; "O" would add one and leak the
        // array.
        return python::checked_new(Py_BuildValue("(NK)", filtered, static_cast<unsigned long long>(*count)));
    });
}

PyMethodDef methods[] = {
    {"filter_cfa_impulses", filter_cfa_impulses, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

int register_cosmetic_testing(PyObject* module) { return PyModule_AddFunctions(module, methods); }

}  // namespace vantu::testing
