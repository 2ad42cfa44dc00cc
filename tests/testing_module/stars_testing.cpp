// Star-measurement engine parts that detect_measured_stars hides. Frames go in and out as
// native uint16 bytes with their shape.
//   stars_hot_pixel_filter(frame, width, height) -> bytes
//   stars_bin_frame(frame, width, height, b) -> bytes
//   stars_fit_psf(frame, width, height, cx, cy, box_width, box_height, background, peak, model)
//       -> (params, r_squared, rms, fwhm, eccentricity) | None
//   stars_major_axis_theta(wx, wy, rotation) -> theta of the MeasuredStar a fit with these gives
#include <Python.h>

#include <cstdint>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "python/binding/entry_guard.hpp"
#include "python/binding/to_python.hpp"
#include "stars/measure/detection_binning.hpp"
#include "stars/measure/hot_pixel_filter.hpp"
#include "stars/measure/measured_star.hpp"
#include "stars/psf/psf_fit.hpp"

namespace vantu::testing {
namespace {

using python::PyResult;

// Owns one buffer filled by the y* format. The view starts zeroed, so obj stays null if parsing
// fails before the buffer is taken, and the destructor then has nothing to release. A copy would
// release the same buffer twice, so keep it as a local.
struct Frame {
    Py_buffer view{};
    ~Frame() {
        if (view.obj != nullptr) PyBuffer_Release(&view);
    }
    // len counts bytes, so half of it is the number of samples: 24 bytes give 12, enough for a 4
    // by 3 frame. The span is valid only while this Frame lives.
    std::span<const std::uint16_t> samples() const {
        return {static_cast<const std::uint16_t*>(view.buf), static_cast<std::size_t>(view.len) / 2};
    }
};

// The size is given in bytes, two for each sample, and the samples keep the machine's byte order.
PyResult<PyObject*> frame_bytes(const std::vector<std::uint16_t>& samples) {
    return python::checked_new(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(samples.data()),
                                                         static_cast<Py_ssize_t>(samples.size() * 2)));
}

// Makes one C function for each implementation named as the template argument, so the guard is
// written once.
template <auto Impl>
PyObject* entry(PyObject* self, PyObject* args) noexcept {
    return python::guard_object([&] { return Impl(self, args); });
}

PyResult<PyObject*> hot_pixel_filter(PyObject*, PyObject* args) {
    Frame frame;
    Py_ssize_t width, height;
    if (!PyArg_ParseTuple(args, "y*nn", &frame.view, &width, &height)) return python::fetched_py_error();
    // The output starts as a copy of the input, so a sample the filter does not write keeps its
    // value. The filter reads from the untouched input buffer, not from its own output.
    std::vector<std::uint16_t> filtered(frame.samples().begin(), frame.samples().end());
    stars::median3x3_hot_pixel_filter(frame.samples(), filtered, width, height, 65.535);
    return frame_bytes(filtered);
}

// Only the bytes come back, without a shape, so the caller has to know the size of the binned
// frame.
PyResult<PyObject*> bin_frame(PyObject*, PyObject* args) {
    Frame frame;
    Py_ssize_t width, height;
    unsigned long long b;
    if (!PyArg_ParseTuple(args, "y*nnK", &frame.view, &width, &height, &b)) return python::fetched_py_error();
    return frame_bytes(stars::bin_frame_for_detection(frame.samples(), width, height, b));
}

PyResult<PyObject*> fit_psf(PyObject*, PyObject* args) {
    Frame frame;
    Py_ssize_t width, height;
    double cx, cy, box_width, box_height, background, peak;
    const char* model;
    if (!PyArg_ParseTuple(args, "y*nndddddds", &frame.view, &width, &height, &cx, &cy, &box_width, &box_height,
                          &background, &peak, &model))
        return python::fetched_py_error();
    // Only the exact text "gaussian" selects that model; any other text, including "Gaussian",
    // selects moffat4. The std::string is needed because == on two char pointers would compare
    // addresses.
    const stars::PsfFitSettings settings{
        32.0, std::string(model) == "gaussian" ? stars::PsfModel::gaussian : stars::PsfModel::moffat4};
    const auto fit = stars::fit_psf_levenberg_marquardt(settings, frame.samples(), width, height, cx, cy, box_width,
                                                        box_height, background, peak);
    // A fit that yields nothing is a normal outcome, not an error. The empty optional becomes
    // None, and its int type plays no part.
    if (!fit) return python::to_python(std::optional<int>());
    const std::vector<double> params(fit->params.begin(), fit->params.end());
    return python::to_python(std::tuple(params, fit->r_squared, fit->rms, fit->fwhm, fit->eccentricity));
}

PyResult<PyObject*> major_axis_theta(PyObject*, PyObject* args) {
    stars::DetectedStar star;
    // The fit must exist before parsing, because the next line writes straight into its params.
    star.fit.emplace();
    // wx, wy and rotation go to params 4, 5 and 6. The d format writes doubles, so the array must
    // hold doubles.
    if (!PyArg_ParseTuple(args, "ddd", &star.fit->params[4], &star.fit->params[5], &star.fit->params[6]))
        return python::fetched_py_error();
    return python::to_python(stars::measured_star_from_detected(star).theta);
}

PyMethodDef methods[] = {
    {"stars_hot_pixel_filter", entry<hot_pixel_filter>, METH_VARARGS, nullptr},
    {"stars_bin_frame", entry<bin_frame>, METH_VARARGS, nullptr},
    {"stars_fit_psf", entry<fit_psf>, METH_VARARGS, nullptr},
    {"stars_major_axis_theta", entry<major_axis_theta>, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// No classes are adopted, as frames and results are plain bytes, numbers and tuples.
int register_stars_testing(PyObject* module) { return PyModule_AddFunctions(module, methods); }

}  // namespace vantu::testing
