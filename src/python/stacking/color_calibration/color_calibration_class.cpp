// A ColorCalibration never changes after the fit, so its reads take no borrow; `apply`
// transforms a copy of its argument with the lock released.
#include "python/stacking/color_calibration/color_calibration_class.hpp"

#include <algorithm>
#include <string>
#include <tuple>

#include "base/float_text.hpp"
#include "base/result.hpp"
#include "python/binding/attributes.hpp"
#include "python/binding/image_arrays.hpp"
#include "python/binding/interpreter_lock.hpp"
#include "python/binding/result_helpers.hpp"
#include "python/binding/to_python.hpp"

namespace vantu::python {
namespace {

using stacking::ColorCalibration;
using stacking::ColorFit;

// Gives Python code read access to a finished colour calibration and lets it calibrate images with
// it. The getters receive the stored value directly and build new Python objects from it, while
// the repr and apply start from a bare PyObject and go through receiver, which checks its class
// first. The function color_calibration_class ties these pieces together in one static definition,
// the same one receiver checks against. That definition names no constructor, so the class offers
// Python callers no way to build an instance by calling it.
template <class T>
PyResult<PyObject*> triple_to_python(const std::array<T, 3>& values) {
    return to_python(std::tuple(values[0], values[1], values[2]));
}

// Each read builds a new dict, so a caller who edits the result leaves the stored fit untouched.
// The PyRef owns the dict while it is filled, so a failed insertion drops the partial dict on the
// early return.
PyResult<PyObject*> fit_line_to_dict(const ColorFit& fit) {
    PyRef dict = PyRef::steal(checked_new(PyDict_New()));
    VANTU_TRY(dict_set_f64(dict.get(), "intercept", fit.intercept));
    VANTU_TRY(dict_set_f64(dict.get(), "slope", fit.slope));
    VANTU_TRY(dict_set_f64(dict.get(), "scatter", fit.scatter));
    VANTU_TRY(dict_set_u64(dict.get(), "stars", fit.stars));
    // Passes the reference on to the caller; returning get() instead would let the PyRef
    // destructor drop the only reference.
    return dict.release();
}

PyResult<PyObject*> read_gains(const ColorCalibration& c) { return triple_to_python(c.gains); }
PyResult<PyObject*> read_offsets(const ColorCalibration& c) { return triple_to_python(c.offsets); }
PyResult<PyObject*> read_background(const ColorCalibration& c) { return triple_to_python(c.background); }
PyResult<PyObject*> read_red_fit(const ColorCalibration& c) { return fit_line_to_dict(c.red_fit); }
PyResult<PyObject*> read_blue_fit(const ColorCalibration& c) { return fit_line_to_dict(c.blue_fit); }
PyResult<PyObject*> read_white_bp_rp(const ColorCalibration& c) { return to_python(c.white_bp_rp); }
PyResult<PyObject*> read_aperture_radius(const ColorCalibration& c) { return to_python(c.aperture_radius); }
PyResult<PyObject*> read_aperture_correction(const ColorCalibration& c) { return triple_to_python(c.aperture_correction); }
PyResult<PyObject*> read_stars_offered(const ColorCalibration& c) { return to_python(c.stars_offered); }
PyResult<PyObject*> read_stars_measured(const ColorCalibration& c) { return to_python(c.stars_measured); }

// The returned pointer aims inside the Python object, so it is valid only while self is alive.
// Both users need it just for the length of one method call.
PyResult<const ColorCalibration*> receiver(PyObject* self) {
    const ColorCalibrationInstance* instance =
        VANTU_TRY(downcast<ColorCalibrationInstance>(color_calibration_class(), self));
    return &instance->value;
}

PyResult<PyObject*> color_calibration_repr(PyObject* self) {
    const ColorCalibration* c = VANTU_TRY(receiver(self));
    // The star count is the smaller of the two fits. With gains 1.25, 1 and 0.9, 120 stars in the
    // red fit and 95 in the blue, the text starts "ColorCalibration(gains=(1.2500, 1.0000,
    // 0.9000), stars=95".
    return to_python("ColorCalibration(gains=(" + base::format_fixed(c->gains[0], 4) + ", " +
                     base::format_fixed(c->gains[1], 4) + ", " + base::format_fixed(c->gains[2], 4) +
                     "), stars=" + std::to_string(std::min(c->red_fit.stars, c->blue_fit.stars)) +
                     ", white_bp_rp=" + base::format_shortest_plain_f32(c->white_bp_rp) + ")");
}

constexpr Parameter apply_parameters[] = {{"image"}};
constexpr ParameterSpec apply_spec{"apply", "ColorCalibration", apply_parameters, Receiver::self};

PyResult<PyObject*> apply(PyObject* self, PyObject* args, PyObject* kwargs) {
    const auto bound = VANTU_TRY(bind_arguments(apply_spec, args, kwargs));
    const ColorCalibration* calibration = VANTU_TRY(receiver(self));
    F32ImageArray array = VANTU_TRY(bound.get("image", extract_f32_image_arg));
    stacking::StackImage image = VANTU_TRY(borrow_ndarray_image(std::move(array)));
    // Declared outside the block so that the outcome survives it and the exception is prepared
    // only once the lock is held again.
    std::expected<void, stacking::StackError> applied;
    {
        // Nothing in this scope may touch a Python object. The work uses only the C++ image and
        // the calibration, which nobody writes to after the fit.
        ReleasedInterpreterLock released;
        applied = stacking::apply_color_calibration(image, *calibration);
    }
    if (!applied) return py_error(ErrorKind::value, applied.error().display());
    // The sizes are read before the samples are moved out. C++ leaves the evaluation order of call
    // arguments open, so reading them inside the call below could query an image that has already
    // been emptied.
    const std::size_t width = image.width(), height = image.height(), channels = image.channels();
    return image_to_ndarray(width, height, channels, std::move(image).take_samples());
}

}  // namespace

// Every caller gets the same object, built on the first call. Registration, instance creation and
// the type check in receiver all rely on sharing this one definition.
ClassDefinition& color_calibration_class() {
    static ClassDefinition definition{
        .name = "ColorCalibration",
        .doc_text = "Photometric colour calibration fitted by :func:`calibrate_color`.",
        .constructor = nullptr,
        .construct = nullptr,
        .instance_size = sizeof(ColorCalibrationInstance),
        .deallocate = &deallocate_instance<ColorCalibrationInstance>,
        .special_slots = {{Py_tp_repr, reinterpret_cast<void*>(&unary_entry<color_calibration_repr>)}},
        .methods = {{&apply_spec, {}, "Return a calibrated copy of a linear `(height, width, 3)` image.",
                     keywords_method<apply>()}},
        .getters =
            {
                computed_getter<ColorCalibrationInstance, read_gains>("gains", "Multipliers for R, G, B; green's is 1."),
                computed_getter<ColorCalibrationInstance, read_offsets>(
                    "offsets", "Offsets added after the gains, neutralizing the background."),
                computed_getter<ColorCalibrationInstance, read_background>(
                    "background", "Each channel's sky median before calibration."),
                computed_getter<ColorCalibrationInstance, read_red_fit>(
                    "red_fit", "The line of `-2.5 log10(R / G)` against Gaia BP - RP."),
                computed_getter<ColorCalibrationInstance, read_blue_fit>(
                    "blue_fit", "The line of `-2.5 log10(B / G)` against Gaia BP - RP."),
                computed_getter<ColorCalibrationInstance, read_white_bp_rp>("white_bp_rp"),
                computed_getter<ColorCalibrationInstance, read_aperture_radius>("aperture_radius"),
                computed_getter<ColorCalibrationInstance, read_aperture_correction>("aperture_correction"),
                computed_getter<ColorCalibrationInstance, read_stars_offered>("stars_offered"),
                computed_getter<ColorCalibrationInstance, read_stars_measured>("stars_measured"),
            },
    };
    return definition;
}

}  // namespace vantu::python
