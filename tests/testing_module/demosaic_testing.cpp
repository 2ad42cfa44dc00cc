// Test-only entries of demosaicing. Mosaics are float32 (h, w) arrays; layouts are
// (pattern name or None, x offset, y offset).
//   debayer_frame(mosaic or (h, w, 3) image, layout, method) -> (image, layout it came with):
//     method "vng", "mhc" or "bilinear"; a mosaic with a pattern is read where it lies, not
//     copied
//   cfa_balance_gains(mosaic, layout) -> (g_r, g_g, g_b)
//   vng_demosaic_rows(build, mosaic, layout, first_row, rows) -> (rows, w, 3) array: the VNG
//     kernel's interior pixels (gains 1) in a zero-filled band, build "baseline", "avx2" or
//     "avx512" (None when the processor lacks it)
// A StackError raises ValueError with its display text.
#include <Python.h>

#include <string>

#include "base/result.hpp"
#include "bayer_layout_objects.hpp"
#include "python/binding/converters.hpp"
#include "python/binding/entry_guard.hpp"
#include "python/binding/image_arrays.hpp"
#include "python/binding/interpreter_lock.hpp"
#include "stacking/demosaic/cfa_balance.hpp"
#include "stacking/demosaic/debayer_frame.hpp"
#include "stacking/demosaic/vng_kernel.hpp"

namespace vantu::testing {
namespace {

using python::ErrorKind;
using python::py_error;
using python::PyResult;

// Runs the demosaicing steps on numpy arrays so that tests can compare whole frames, balance gains
// and single kernel builds. The entries parse their arguments inside guard_object, turn Python
// values into engine types with early return on error, compute, and wrap the samples in a new
// array. debayer_frame has two paths, one for a single-channel mosaic with a pattern and one for
// everything else. The heavy work of that entry runs with the interpreter lock released, so Python
// objects are built only after the lock is back.
PyResult<stacking::DemosaicMethod> method_of(const std::string& name) {
    if (name == "vng") return stacking::DemosaicMethod::Vng;
    if (name == "mhc") return stacking::DemosaicMethod::Mhc;
    if (name == "bilinear") return stacking::DemosaicMethod::Bilinear;
    return py_error(ErrorKind::value, "unknown demosaic method");
}

// Chains the argument check and the image conversion; an error from either one returns at once
// through VANTU_TRY.
PyResult<stacking::StackImage> image_of(PyObject* array) {
    return python::borrow_ndarray_image(VANTU_TRY(python::extract_f32_image_arg(array)));
}

PyObject* debayer_frame(PyObject*, PyObject* args) noexcept {
    return python::guard_object([args]() -> PyResult<PyObject*> {
        PyObject *array, *layout_object;
        const char* method_name;
        if (!PyArg_ParseTuple(args, "OOs", &array, &layout_object, &method_name)) return python::fetched_py_error();
        const stacking::DemosaicMethod method = VANTU_TRY(method_of(method_name));
        // Held in a named local so that it outlives view, whose samples are still read while the
        // interpreter lock is released.
        const python::F32ImageArray held = VANTU_TRY(python::extract_f32_image_arg(array));
        const python::ImageArrayView view = VANTU_TRY(python::view_f32_image_array(held));
        // The mosaic path below hands over the raw samples without building a StackImage, so the
        // shape is checked here, ahead of both paths.
        const auto shape = stacking::check_stack_image_shape(view.width, view.height, view.channels, view.samples.size());
        if (!shape) return py_error(ErrorKind::value, shape.error().display());
        const stacking::BayerLayout layout = VANTU_TRY(bayer_layout_of(layout_object));
        // Both conditions are needed: a three-channel image, or a single channel without a
        // pattern, takes the frame path further down even when the other condition holds.
        if (view.channels == 1 && layout.pattern) {
            // A mosaic is demosaiced where it lies, as the engine does with the frames it holds.
            base::Buffer<float> samples;
            {
                // The inner braces end the release before the array is built, since creating
                // Python objects needs the lock. Nothing inside them touches a Python object.
                python::ReleasedInterpreterLock released;
                samples = stacking::debayer_mosaic(view.samples, view.width, view.height, layout, method);
            }
            PyObject* out = VANTU_TRY(python::image_to_ndarray(view.width, view.height, 3, std::move(samples)));
            // The N format takes over both references, so neither out nor the layout tuple is
            // released here.
            return python::checked_new(Py_BuildValue("(NN)", out, bayer_layout_tuple(layout)));
        }
        // The frame path needs an owning SourceFrame, so the array is converted again into an
        // image. The layout goes in with the frame, and debayer_frame returns it beside the
        // result.
        stacking::SourceFrame frame{VANTU_TRY(image_of(array)), {}, std::nullopt, std::nullopt, layout, {}};
        // Declared outside the lock scope so that it survives the block, which means it needs a
        // starting value; the cancelled error is a placeholder that the assignment below
        // overwrites.
        std::expected<std::pair<stacking::SourceFrame, stacking::BayerLayout>, stacking::StackError> result =
            std::unexpected(stacking::StackError::cancelled());
        {
            python::ReleasedInterpreterLock released;
            result = stacking::debayer_frame(std::move(frame), method);
        }
        if (!result) return py_error(ErrorKind::value, result.error().display());
        stacking::StackImage& image = result->first.image;
        // The dimensions are copied out first because the next call moves the samples out of the
        // image, and the order in which call arguments are evaluated is not fixed.
        const std::size_t width = image.width(), height = image.height(), channels = image.channels();
        PyObject* out = VANTU_TRY(python::image_to_ndarray(width, height, channels, std::move(image).take_samples()));
        if (result->first.bayer.pattern) return py_error(ErrorKind::value, "the returned frame kept its pattern");
        return python::checked_new(Py_BuildValue("(NN)", out, bayer_layout_tuple(result->second)));
    });
}

// Unlike debayer_frame, this computes while holding the interpreter lock.
PyObject* cfa_balance_gains(PyObject*, PyObject* args) noexcept {
    return python::guard_object([args]() -> PyResult<PyObject*> {
        PyObject *array, *layout_object;
        if (!PyArg_ParseTuple(args, "OO", &array, &layout_object)) return python::fetched_py_error();
        const stacking::StackImage image = VANTU_TRY(image_of(array));
        const stacking::BayerLayout layout = VANTU_TRY(bayer_layout_of(layout_object));
        const auto gains = stacking::cfa_balance_gains(
            image.samples(), image.width(), image.height(),
            stacking::CfaColours(*layout.pattern, layout.x_offset, layout.y_offset));
        // The gains are floats; as variadic arguments they are promoted to double, which is what
        // the f format reads.
        return python::checked_new(Py_BuildValue("(fff)", gains[0], gains[1], gains[2]));
    });
}

PyObject* vng_demosaic_rows(PyObject*, PyObject* args) noexcept {
    return python::guard_object([args]() -> PyResult<PyObject*> {
        const char* build;
        PyObject *array, *layout_object;
        unsigned long long first_row, rows;
        if (!PyArg_ParseTuple(args, "sOOKK", &build, &array, &layout_object, &first_row, &rows))
            return python::fetched_py_error();
        const std::string build_name = build;
        // Names are matched from the top, and a name other than the two AVX ones selects baseline.
        const auto target = build_name == "avx512" ? platform::CpuTarget::avx512
                            : build_name == "avx2"  ? platform::CpuTarget::avx2
                                                    : platform::CpuTarget::baseline;
        const stacking::VngRowsKernel kernel = stacking::vng_kernel_for(target);
        // A null kernel means the build cannot run here. The caller gets a new reference to None
        // and can tell this from an error, since no exception is set.
        if (kernel == nullptr) return python::PyRef::borrow(Py_None).release();
        const stacking::StackImage image = VANTU_TRY(image_of(array));
        const stacking::BayerLayout layout = VANTU_TRY(bayer_layout_of(layout_object));
        // The band's height is not passed to the kernel separately; it follows from the size of
        // out. With 4 rows of width 10 that is 4 * 10 * 3 = 120 floats. The zero fill matters
        // because pixels the kernel leaves alone must read as 0 in the result.
        std::vector<float> out(rows * image.width() * 3, 0.0f);
        // Gains of 1 leave the samples unscaled, so the output shows the interpolation alone.
        kernel(image.samples(), image.width(), image.height(), layout, {1.0f, 1.0f, 1.0f}, first_row, out);
        return python::image_to_ndarray(image.width(), rows, 3, std::move(out));
    });
}

// Function objects keep pointers into this table, so it must have static lifetime. The row of
// nulls marks its end for PyModule_AddFunctions.
PyMethodDef methods[] = {
    {"debayer_frame", debayer_frame, METH_VARARGS, nullptr},
    {"cfa_balance_gains", cfa_balance_gains, METH_VARARGS, nullptr},
    {"vng_demosaic_rows", vng_demosaic_rows, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// Returns 0, or -1 with an exception set, which the caller has to check.
int register_demosaic_testing(PyObject* module) { return PyModule_AddFunctions(module, methods); }

}  // namespace vantu::testing
