// fit_background runs the whole fit on the calling thread with the interpreter lock released;
// a BackgroundModel never changes after the fit, so its reads take no borrow.
#include "python/background/background_entries.hpp"

#include <string>
#include <tuple>
#include <vector>

#include "background/background_correction.hpp"
#include "background/background_evaluation.hpp"
#include "background/background_fit.hpp"
#include "base/ascii_case.hpp"
#include "base/result.hpp"
#include "python/binding/attributes.hpp"
#include "python/binding/converters.hpp"
#include "python/binding/image_arrays.hpp"
#include "python/binding/numpy_arrays.hpp"
#include "python/binding/result_helpers.hpp"
#include "python/binding/to_python.hpp"

namespace vantu::python {
namespace {

using background::BackgroundModel;

std::unexpected<PendingPythonError> engine_error(const background::BackgroundError& error) {
    return py_error(ErrorKind::engine, error.display());
}

// Checks the type of self and returns a pointer into the Python object. No reference is taken, so
// the pointer is good only while the caller of the method keeps self alive; that also holds for
// the stretches without the interpreter lock.
PyResult<const BackgroundModel*> receiver(PyObject* self) {
    const BackgroundModelInstance* instance = VANTU_TRY(downcast<BackgroundModelInstance>(background_model_class(), self));
    return &instance->value;
}

// ---- BackgroundModel ----

PyResult<PyObject*> read_width(const BackgroundModel& model) { return to_python(model.width); }
PyResult<PyObject*> read_height(const BackgroundModel& model) { return to_python(model.height); }
PyResult<PyObject*> read_channels(const BackgroundModel& model) { return to_python(model.channels); }
PyResult<PyObject*> read_reference(const BackgroundModel& model) { return to_python(model.reference); }
PyResult<PyObject*> read_model_kind(const BackgroundModel& model) {
    return to_python(background::surface_kind_text(model.surface));
}

// Builds a dict with the selected model and a list of candidates, one small dict per score in
// stored order. Each PyRef owns its object until release hands it on, so an early return from
// VANTU_TRY drops what was built so far.
PyResult<PyObject*> selection_to_dict(const background::BackgroundModelSelection& selection) {
    PyRef dict = PyRef::steal(checked_new(PyDict_New()));
    VANTU_TRY(dict_set_str(dict.get(), "selected", selection.selected));
    PyRef candidates = PyRef::steal(checked_new(PyList_New(0)));
    for (const background::BackgroundCandidateScore& score : selection.candidates) {
        PyRef entry = PyRef::steal(checked_new(PyDict_New()));
        VANTU_TRY(dict_set_str(entry.get(), "model", score.model));
        VANTU_TRY(dict_set_f64(entry.get(), "validation_error", score.validation_error));
        VANTU_TRY(list_append_object(candidates.get(), entry.release()));
    }
    VANTU_TRY(dict_set_object(dict.get(), "candidates", candidates.release()));
    return dict.release();
}

PyResult<PyObject*> read_diagnostics(const BackgroundModel& model) {
    const background::BackgroundDiagnostics& d = model.diagnostics;
    PyRef dict = PyRef::steal(checked_new(PyDict_New()));
    const std::pair<const char*, std::size_t> counts[] = {
        {"candidate_samples", d.candidate_samples},   {"accepted_samples", d.accepted_samples},
        {"rejected_noise", d.rejected_noise},         {"rejected_residual", d.rejected_residual},
        {"rejection_iterations", d.rejection_iterations}, {"sample_radius", d.sample_radius},
        {"protected_regions", d.protected_regions}};
    for (const auto& [key, count] : counts) VANTU_TRY(dict_set_u64(dict.get(), key, count));
    // The key is present only if the fit recorded a selection; otherwise it is missing rather than
    // None, so Python callers must test for it.
    if (d.model_selection)
        VANTU_TRY(dict_set_object(dict.get(), "model_selection", VANTU_TRY(selection_to_dict(*d.model_selection))));
    return dict.release();
}

PyResult<PyObject*> samples(PyObject* self) {
    const BackgroundModel* model = VANTU_TRY(receiver(self));
    PyRef list = PyRef::steal(checked_new(PyList_New(0)));
    for (const background::StoredBackgroundSample& sample : model->samples) {
        // The vector member is a const reference, so building the tuple does not copy the sample's
        // values. The member order is the order Python callers unpack, and it must match the
        // docstring of samples in the class definition.
        const std::tuple<std::size_t, std::size_t, const std::vector<float>&, float, float, std::string_view> tuple(
            sample.x, sample.y, sample.values, sample.dispersion, sample.weight,
            background::sample_status_text(sample.status));
        VANTU_TRY(list_append_object(list.get(), VANTU_TRY(to_python(tuple))));
    }
    return list.release();
}

// Validates the model and fills a zeroed buffer of width * height * channels floats without the
// interpreter lock, then wraps the buffer as an array. A 640 by 480 model with 3 channels takes
// 921600 floats.
PyResult<PyObject*> render(PyObject* self) {
    const BackgroundModel* model = VANTU_TRY(receiver(self));
    // Declared outside the unlocked block, because the error and the array are turned into Python
    // objects only once the lock is held again.
    std::expected<void, background::BackgroundError> valid;
    std::vector<float> image;
    {
        ReleasedInterpreterLock released;
        // Validation comes before the dimensions are multiplied into a buffer size and before rows
        // are evaluated; a failure leaves image empty.
        valid = background::validate_background_model(*model);
        if (valid) {
            image.assign(model->width * model->height * model->channels, 0.0f);
            background::render_background_rows(background::build_background_evaluation_plan(*model), image);
        }
    }
    if (!valid) return engine_error(valid.error());
    return image_to_ndarray(model->width, model->height, model->channels, std::move(image));
}

// The defaults here are signature text. The values used for missing arguments are given again in
// the get_or calls of correct, so the two must be changed together.
constexpr Parameter correct_parameters[] = {{"image"}, keyword("mode", "\"subtract\""), keyword("strength", "1.0")};
constexpr ParameterSpec correct_spec{"correct", "BackgroundModel", correct_parameters, Receiver::self};

// Converts the arguments and settles the mode while the interpreter lock is held, since those
// steps work on Python objects and can return a Python error; only the correction itself runs
// without the lock. The result arrives in a vector of its own.
PyResult<PyObject*> correct(PyObject* self, PyObject* args, PyObject* kwargs) {
    const auto bound = VANTU_TRY(bind_arguments(correct_spec, args, kwargs));
    const BackgroundModel* model = VANTU_TRY(receiver(self));
    const F32ImageArray image = VANTU_TRY(bound.get("image", extract_f32_image_arg));
    const std::string mode_text = VANTU_TRY(bound.get_or("mode", to_text, "subtract"));
    const double strength = VANTU_TRY(bound.get_or("strength", to_f64_in(any_finite), 1.0));
    const ImageArrayView view = VANTU_TRY(view_f32_image_array(image));
    // All three dimensions must match: a model fitted on 3 channels refuses an image of the same
    // width and height with 1.
    if (view.width != model->width || view.height != model->height || view.channels != model->channels)
        return py_error(ErrorKind::value, "image shape differs from the fitted background model");
    // Lowercasing first lets Subtract or DIVIDE through. Other spellings reach the last branch,
    // which returns, so mode is set whenever control gets past it.
    const std::string mode_word = base::ascii_lower(mode_text);
    background::CorrectionMode mode;
    if (mode_word == "subtract")
        mode = background::CorrectionMode::subtract;
    else if (mode_word == "divide")
        mode = background::CorrectionMode::divide;
    else
        return py_error(ErrorKind::value, "background correction mode must be subtract or divide");

    std::expected<std::vector<float>, background::BackgroundError> corrected;
    {
        // Nothing in this scope may touch a Python object. The lock comes back when released is
        // destroyed, before the error or the result is converted.
        ReleasedInterpreterLock released;
        corrected = background::correct_with_background(*model, view.samples, mode, strength);
    }
    if (!corrected) return engine_error(corrected.error());
    return image_to_ndarray(view.width, view.height, view.channels, std::move(*corrected));
}

PyResult<PyObject*> background_model_repr(PyObject* self) {
    const BackgroundModel* model = VANTU_TRY(receiver(self));
    return to_python("BackgroundModel(width=" + std::to_string(model->width) +
                     ", height=" + std::to_string(model->height) + ", channels=" + std::to_string(model->channels) +
                     ", model=" + std::string(background::surface_kind_text(model->surface)) +
                     ", accepted_samples=" + std::to_string(model->diagnostics.accepted_samples) + ")");
}

// ---- fit_background ----

constexpr Parameter fit_parameters[] = {
    {"image"},
    keyword("mask", "None"),
    keyword("model", "\"polynomial\""),
    keyword("degree", "2"),
    keyword("ridge", "1.0e-8"),
    keyword("rbf_smoothing", "0.01"),
    keyword("max_control_points", "192"),
    keyword("allow_radial_basis", "False"),
    keyword("minimum_improvement", "0.12"),
    keyword("samples_per_axis", "12"),
    keyword("sample_radius", "None"),
    keyword("search_steps", "4"),
    keyword("sample_rejection_sigma", "3.5"),
    keyword("fit_rejection_sigma", "3.0"),
    keyword("fit_rejection_iterations", "3"),
    keyword("border_fraction", "0.03"),
};
// The default texts above are repeated as values in fit_background: samples_per_axis is "12" in
// the table and 12u in its get_or call, so a change to one needs the other.
constexpr ParameterSpec fit_spec{"fit_background", "", fit_parameters};

// The mask's bytes, (height, width) and C-contiguous.
PyResult<std::span<const std::uint8_t>> view_mask(const BoolArray& mask, const ImageArrayView& image) {
    auto* array = reinterpret_cast<PyArrayObject*>(mask.array.get());
    // Axis 0 is the height: an image 640 wide and 480 high needs a mask of shape (480, 640). The
    // number of axes is tested first, which keeps shape[0] and shape[1] from being read on a mask
    // with fewer.
    const std::span<const npy_intp> shape = array_shape(array);
    if (shape.size() != 2 || static_cast<std::size_t>(shape[0]) != image.height ||
        static_cast<std::size_t>(shape[1]) != image.width)
        return py_error(ErrorKind::value, "background mask must have shape (height, width)");
    // The span below runs over the bytes as one block, so a mask whose rows do not lie end to end,
    // such as a stepped slice, is refused rather than copied.
    if (!is_c_contiguous(array)) return py_error(ErrorKind::value, "background mask must be C-contiguous");
    return std::span<const std::uint8_t>(array_data<std::uint8_t>(array), image.width * image.height);
}

// Works in three stages: convert the arguments, point a view at the image and mask memory, then
// fit without the interpreter lock and move the result into a new BackgroundModel object. The
// locals image and mask must stay in scope until the fit is over, because the view only points
// into their arrays.
PyResult<PyObject*> fit_background(PyObject*, PyObject* args, PyObject* kwargs) {
    const auto bound = VANTU_TRY(bind_arguments(fit_spec, args, kwargs));
    const F32ImageArray image = VANTU_TRY(bound.get("image", extract_f32_image_arg));
    const std::optional<BoolArray> mask = VANTU_TRY(bound.get_optional("mask", extract_bool_array_arg));
    const std::string model_name = VANTU_TRY(bound.get_or("model", to_text, "polynomial"));
    // Each option is converted whether or not the chosen model uses it, so a bad degree is an
    // error for radial_basis as well.
    const std::uint8_t degree = VANTU_TRY(bound.get_or("degree", to_u8, std::uint8_t{2}));
    const double ridge = VANTU_TRY(bound.get_or("ridge", to_f64_in(any_finite), 1.0e-8));
    const double rbf_smoothing = VANTU_TRY(bound.get_or("rbf_smoothing", to_f64_in(any_finite), 0.01));
    const std::uint64_t max_control_points = VANTU_TRY(bound.get_or("max_control_points", to_u64, 192u));
    const bool allow_radial_basis = VANTU_TRY(bound.get_or("allow_radial_basis", to_bool, false));
    const double minimum_improvement = VANTU_TRY(bound.get_or("minimum_improvement", to_f64_in(any_finite), 0.12));
    background::BackgroundFitOptions options;
    options.samples_per_axis = VANTU_TRY(bound.get_or("samples_per_axis", to_u64, 12u));
    // Without an argument this stays an absent value, which the engine can tell from a given
    // number.
    options.sample_radius = VANTU_TRY(bound.get_optional("sample_radius", to_u64));
    options.search_steps = VANTU_TRY(bound.get_or("search_steps", to_u64, 4u));
    options.sample_rejection_sigma = VANTU_TRY(bound.get_or("sample_rejection_sigma", to_f64_in(any_finite), 3.5));
    options.fit_rejection_sigma = VANTU_TRY(bound.get_or("fit_rejection_sigma", to_f64_in(any_finite), 3.0));
    options.fit_rejection_iterations = VANTU_TRY(bound.get_or("fit_rejection_iterations", to_u64, 3u));
    options.border_fraction = VANTU_TRY(bound.get_or("border_fraction", to_f64_in(any_finite), 0.03));

    background::BackgroundImageView view;
    const ImageArrayView pixels = VANTU_TRY(view_f32_image_array(image));
    view.samples = pixels.samples;
    view.width = pixels.width;
    view.height = pixels.height;
    view.channels = pixels.channels;
    // The mask is checked against the image's own width and height, so the pixel view has to be
    // made first. Without a mask the member keeps its default.
    if (mask) view.mask = VANTU_TRY(view_mask(*mask, pixels));

    const auto form = background::parse_background_model_name(model_name);
    if (!form) return py_error(ErrorKind::value, "background model must be automatic, polynomial, or radial_basis");
    // Only the values that belong to the chosen form reach the engine. For polynomial, for
    // instance, rbf_smoothing and max_control_points are dropped here without an error.
    switch (*form) {
        case background::BackgroundModelForm::automatic:
            options.model = background::AutomaticModelRequest{degree,        ridge,         allow_radial_basis,
                                                              rbf_smoothing, max_control_points, minimum_improvement};
            break;
        case background::BackgroundModelForm::polynomial:
            options.model = background::PolynomialModelRequest{degree, ridge};
            break;
        case background::BackgroundModelForm::radial_basis:
            options.model = background::RadialBasisModelRequest{rbf_smoothing, max_control_points};
            break;
    }

    std::expected<BackgroundModel, background::BackgroundError> fitted;
    {
        ReleasedInterpreterLock released;
        fitted = background::fit_background_run(view, options);
    }
    if (!fitted) return engine_error(fitted.error());
    return create_class_object<BackgroundModelInstance>(background_model_class(), std::move(*fitted));
}

FunctionDefinition fit_background_function{
    &fit_spec, {},
    "Fit a deterministic robust background or gradient model to a linear image.\n"
    "\n"
    "The input arrays are read in place while the GIL is released; do not\n"
    "mutate them from another thread until the call returns.",
    keywords_method<fit_background>()};

}  // namespace

// One definition per process, built on the first call. Registration and fit_background both go
// through it, so they share one type object. As constructor and construct are both null, calling
// BackgroundModel(...) from Python raises a type error. The rows for samples and render give a
// name and no spec, while correct takes its name from correct_spec.
ClassDefinition& background_model_class() {
    static ClassDefinition definition{
        .name = "BackgroundModel",
        .doc_text = {},
        .constructor = nullptr,
        .construct = nullptr,
        .instance_size = sizeof(BackgroundModelInstance),
        .deallocate = &deallocate_instance<BackgroundModelInstance>,
        .special_slots = {{Py_tp_repr, reinterpret_cast<void*>(&unary_entry<background_model_repr>)}},
        .methods =
            {
                {nullptr, "samples", "`(x, y, values, dispersion, weight, status)` for model diagnostics.",
                 &no_arguments_entry<samples>},
                {nullptr, "render",
                 "Render the fitted background. This is the only operation that allocates\n"
                 "a full-size model image.",
                 &no_arguments_entry<render>},
                {&correct_spec, {},
                 "Correct an image with the fitted model while preserving NaNs.\n"
                 "\n"
                 "The input array is read in place while the GIL is released; do not\n"
                 "mutate it from another thread until the call returns.",
                 keywords_method<correct>()},
            },
        .getters =
            {
                computed_getter<BackgroundModelInstance, read_width>("width"),
                computed_getter<BackgroundModelInstance, read_height>("height"),
                computed_getter<BackgroundModelInstance, read_channels>("channels"),
                computed_getter<BackgroundModelInstance, read_reference>("reference"),
                computed_getter<BackgroundModelInstance, read_model_kind>("model_kind"),
                computed_getter<BackgroundModelInstance, read_diagnostics>("diagnostics"),
            },
    };
    return definition;
}

// Uses the same definition that fit_background creates its results from, so the class in the
// module is the type of those results.
PyResult<void> register_background_model_class(PyObject* module) { return add_class(module, background_model_class()); }

PyResult<void> register_fit_background(PyObject* module) { return add_function(module, fit_background_function); }

}  // namespace vantu::python
