// The star-measurement group. detect_measured_stars(image, *, preset, focal_length_mm,
// pixel_size_um, psf_type, structure_removal, detection_binning, keep_saturated,
// noise_reduction_radius, sensitivity): the measured-star detector on a copy of a 2-D uint16
// array, stopped by Ctrl-C between its stages; the tilt analyses and their classes join it here.
#include "python/stars/stars_bindings.hpp"

#include <utility>

#include "base/result.hpp"
#include "python/binding/callback_error_slot.hpp"
#include "python/binding/converters.hpp"
#include "python/binding/image_arrays.hpp"
#include "python/stars/measured_star_classes.hpp"
#include "python/binding/module_additions.hpp"
#include "python/binding/parameters.hpp"
#include "python/binding/progress_bridges.hpp"
#include "python/stars/tilt_classes.hpp"
#include "python/stars/tilt_entries.hpp"
#include "stars/measure/detector_options.hpp"
#include "stars/measure/measured_star_detection.hpp"

namespace vantu::python {
namespace {

// Only `image` is declared without keyword(), and so without a default text. The names are
// repeated as strings in detector_arguments and detect_measured_stars, so a rename has to be made
// in both places.
constexpr Parameter detect_measured_stars_parameters[] = {
    {"image"},
    keyword("preset", "None"),
    keyword("focal_length_mm", "None"),
    keyword("pixel_size_um", "None"),
    keyword("psf_type", "\"moffat4\""),
    keyword("structure_removal", "None"),
    keyword("detection_binning", "None"),
    keyword("keep_saturated", "None"),
    keyword("noise_reduction_radius", "None"),
    keyword("sensitivity", "None"),
};
constexpr ParameterSpec detect_measured_stars_spec{"detect_measured_stars", "", detect_measured_stars_parameters};

// Converts the keyword arguments into the engine's argument record, stopping at the first one that
// fails to convert. Options left out stay unset instead of getting a number here, which lets
// resolve_detector_options tell an explicit value from one that the preset should supply.
PyResult<stars::DetectorArguments> detector_arguments(const BoundArguments& bound) {
    stars::DetectorArguments arguments;
    arguments.preset = VANTU_TRY(bound.get_optional("preset", to_text));
    arguments.focal_length_mm = VANTU_TRY(bound.get_optional("focal_length_mm", to_f64));
    arguments.pixel_size_um = VANTU_TRY(bound.get_optional("pixel_size_um", to_f64));
    // The one option with a concrete default. "moffat4" also appears as the default text in the
    // parameter table, and the two must be changed together.
    arguments.psf_type = VANTU_TRY(bound.get_or("psf_type", to_text, "moffat4"));
    arguments.structure_removal = VANTU_TRY(bound.get_optional("structure_removal", to_text));
    arguments.detection_binning = VANTU_TRY(bound.get_optional("detection_binning", to_u64));
    arguments.keep_saturated = VANTU_TRY(bound.get_optional("keep_saturated", to_bool));
    arguments.noise_reduction_radius = VANTU_TRY(bound.get_optional("noise_reduction_radius", to_u64));
    // The range is checked during conversion, so a sensitivity of -1 fails here and never reaches
    // the option resolver.
    arguments.sensitivity = VANTU_TRY(bound.get_optional("sensitivity", to_f64_in(non_negative)));
    return arguments;
}

// Runs in three stages: convert the arguments, resolve them into detector options, then detect on
// the copied image. Conversion errors therefore come before the empty-image error, and that one
// before errors about the options.
PyResult<PyObject*> detect_measured_stars(PyObject*, PyObject* args, PyObject* kwargs) {
    const BoundArguments bound = VANTU_TRY(bind_arguments(detect_measured_stars_spec, args, kwargs));
    const U16ImageCopy image = VANTU_TRY(bound.get("image", copy_u16_image_arg));
    const stars::DetectorArguments arguments = VANTU_TRY(detector_arguments(bound));
    // A 0 by 100 array converts but holds no samples, so it is refused before the detector sees
    // it.
    if (image.samples.empty()) return py_error(ErrorKind::value, "image must have at least one row and one column");
    auto options = stars::resolve_detector_options(arguments);
    // The resolver reports a bad combination as its own error value, which becomes the message of
    // a ValueError.
    if (!options) return py_error(ErrorKind::value, options.error());
    // The slot is shared by the poll and run_with_callbacks: it must be declared first and outlive
    // both, since the detector uses the poll while the lambda runs.
    CallbackErrorSlot slot;
    PythonCancelPoll interrupts(Py_None, slot);  // pending signals only
    // Two layers of failure come back. VANTU_TRY takes off the outer one, a Python error, and
    // returns it unchanged; what remains is the detector's own result, which is tested next.
    auto result = VANTU_TRY(run_with_callbacks(slot, [&] {
        return stars::run_measured_star_detection(image.samples.span(), image.width, image.height, *options,
                                                  interrupts);
    }));
    // Reached when no Python error was reported but the detector still gave no result.
    if (!result) return py_error(ErrorKind::engine, "cancelled by the caller");
    // The result is moved into the new object, so the star list is not copied again.
    return create_class_object<StarDetectionResultInstance>(star_detection_result_class(), std::move(*result));
}

// Holds a pointer to the parameter spec, which has static storage and so stays valid for as long
// as the definition.
FunctionDefinition detect_measured_stars_function{
    &detect_measured_stars_spec, {},
    "Detect and measure stars in a mono ``uint16`` frame with the measured-star\n"
    "detector: wavelet structure removal, kappa-sigma thresholds, hot-pixel\n"
    "filtering, multi-criteria validation, and optional PSF fitting.\n"
    "\n"
    "The preset resolves in this order: explicit ``preset``; else\n"
    "``focal_length_mm`` + ``pixel_size_um`` classify the pixel scale the way\n"
    "the FITS-header path does; else the standard defaults. Explicit knobs\n"
    "always override the preset they land on.",
    keywords_method<detect_measured_stars>()};

}  // namespace

// Adds the classes before the functions that return them, and MeasuredStar before the
// StarDetectionResult whose `stars` getter refers to it. The first failure is returned at once,
// leaving earlier additions in place.
PyResult<void> register_stars_bindings(PyObject* module) {
    VANTU_TRY(add_class(module, measured_star_class()));
    VANTU_TRY(add_class(module, star_detection_result_class()));
    VANTU_TRY(add_class(module, tilt_cell_class()));
    VANTU_TRY(add_class(module, tilt_summary_class()));
    VANTU_TRY(add_class(module, triangle_tilt_center_class()));
    VANTU_TRY(add_class(module, triangle_tilt_sector_class()));
    VANTU_TRY(add_class(module, triangle_tilt_summary_class()));
    VANTU_TRY(add_function(module, detect_measured_stars_function));
    VANTU_TRY(add_function(module, tilt_analysis_function()));
    return add_function(module, triangle_tilt_analysis_function());
}

}  // namespace vantu::python
