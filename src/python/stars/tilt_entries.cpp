/*
 * Runs the two tilt analyses on a finished detection result, without touching the image again.
 * Both entries bind their arguments, borrow the record inside the StarDetectionResult through
 * detection_result, and pass its stars and frame size to the engine. The grid analysis returns a
 * tuple of cells and summary, while the triangle analysis returns one summary object or a
 * ValueError. The definition functions at the end make the entries available for registration.
 */
#include "python/stars/tilt_entries.hpp"

#include <tuple>
#include <utility>

#include "base/result.hpp"
#include "python/binding/converters.hpp"
#include "python/binding/entry_guard.hpp"
#include "python/stars/measured_star_classes.hpp"
#include "python/binding/parameters.hpp"
#include "python/binding/py_ref.hpp"
#include "python/binding/to_python.hpp"
#include "python/stars/tilt_classes.hpp"
#include "stars/tilt/tilt_grid.hpp"
#include "stars/tilt/triangle_tilt.hpp"

namespace vantu::python {
namespace {

// Short computations: both keep the interpreter lock, which also keeps `result` alive.
PyResult<const stars::StarDetectionResult*> detection_result(PyObject* object) {
    // The downcast checks the argument against the registered class first; an object of another
    // type gives an error instead of being read as a record.
    const auto* instance = VANTU_TRY(downcast<StarDetectionResultInstance>(star_detection_result_class(), object));
    // Points into the Python object and owns nothing, so it must not be kept after the entry
    // returns.
    return &instance->value;
}

constexpr Parameter tilt_analysis_parameters[] = {{"result"}};
constexpr ParameterSpec tilt_analysis_spec{"tilt_analysis", "", tilt_analysis_parameters};

PyResult<PyObject*> tilt_analysis(PyObject*, PyObject* args, PyObject* kwargs) {
    const BoundArguments bound = VANTU_TRY(bind_arguments(tilt_analysis_spec, args, kwargs));
    const stars::StarDetectionResult* result = VANTU_TRY(bound.get("result", detection_result));
    stars::TiltGridAnalysis analysis = stars::analyze_tilt_grid(result->stars, result->width, result->height);
    // Held in a PyRef at once, so the list is released if building the summary fails and returns
    // early.
    PyRef cells = PyRef::steal(VANTU_TRY(to_python_list(analysis.cells, [](const stars::TiltCell& cell) {
        return create_class_object<TiltCellInstance>(tilt_cell_class(), cell);
    })));
    // The summary can be moved out because the cells, a separate field, have already been
    // converted.
    PyRef summary = PyRef::steal(
        VANTU_TRY(create_class_object<TiltSummaryInstance>(tilt_summary_class(), std::move(analysis.summary))));
    // PyTuple_Pack takes its own references to both objects, so the PyRefs still release theirs on
    // return.
    return checked_new(PyTuple_Pack(2, cells.get(), summary.get()));
}

constexpr Parameter triangle_tilt_analysis_parameters[] = {{"result"}, keyword("angle_degrees", "0.0")};
constexpr ParameterSpec triangle_tilt_analysis_spec{"triangle_tilt_analysis", "", triangle_tilt_analysis_parameters};

PyResult<PyObject*> triangle_tilt_analysis(PyObject*, PyObject* args, PyObject* kwargs) {
    const BoundArguments bound = VANTU_TRY(bind_arguments(triangle_tilt_analysis_spec, args, kwargs));
    const stars::StarDetectionResult* result = VANTU_TRY(bound.get("result", detection_result));
    // The default 0.0 is repeated as text in the parameter table; change both together. Angles
    // outside one turn are accepted and normalized over [0, 360): 370 becomes 10 and -90 becomes
    // 270.
    const double angle_degrees = VANTU_TRY(bound.get_or("angle_degrees", to_f64_in(any_finite), 0.0));
    auto summary = stars::analyze_triangle_tilt(result->stars, result->width, result->height, angle_degrees);
    // Unlike the grid analysis, this one can refuse its input, and its error becomes the
    // ValueError's message. Too few stars is a different matter: the summary is still returned,
    // with the verdict withheld.
    if (!summary) return py_error(ErrorKind::value, summary.error());
    return create_class_object<TriangleTiltSummaryInstance>(triangle_tilt_summary_class(), std::move(*summary));
}

}  // namespace

// The static keeps the definition alive after the call, and registration receives a reference to
// it.
FunctionDefinition& tilt_analysis_function() {
    static FunctionDefinition definition{
        &tilt_analysis_spec, {},
        "Parallelogram sensor-tilt and field-curvature analysis over a detection\n"
        "result: the 3\u00d73 grid's per-cell statistics and the corner-vs-center\n"
        "verdict. Stars without a fitted PSF contribute HFR but no direction.",
        keywords_method<tilt_analysis>()};
    return definition;
}

// The docstring states the geometry that the engine applies: in a 6000 by 4000 image the
// center-to-corner distance is about 3606 pixels, so the center disk ends near 901 and the annulus
// at 2000. Keep the text in step with analyze_triangle_tilt.
FunctionDefinition& triangle_tilt_analysis_function() {
    static FunctionDefinition definition{
        &triangle_tilt_analysis_spec, {},
        "Triangle tilt analysis over an existing detection result without running\n"
        "the detector again.\n"
        "\n"
        "``angle_degrees`` locates sector 1 in image coordinates: zero points to\n"
        "the top and positive angles turn clockwise. The result normalizes it over\n"
        "``[0, 360)``. The center disk ends at 25% of the center-to-corner distance;\n"
        "the outer annulus radius is half the shorter image dimension. Annular stars\n"
        "are divided among three complete, half-open 120-degree sectors. The tilt\n"
        "verdict is withheld until every sector contains at least\n"
        "``minimum_stars_per_region`` measurements.",
        keywords_method<triangle_tilt_analysis>()};
    return definition;
}

}  // namespace vantu::python
