/*
 * Plans a tour from an image size, a plate solution and a catalogue, and returns it as editable
 * Python data. plan_parallax_tour reads its arguments while holding the interpreter lock, gives
 * the lock up for the planning itself, and takes it back before plan_to_dict builds the result.
 * planned_stop_to_dict makes the dict of one stop, in the form the `tour` option of a video reads.
 */
#include "python/parallax/parallax_tour_entry.hpp"

#include <optional>
#include <string_view>
#include <utility>

#include "base/result.hpp"
#include "parallax/options/frame_size.hpp"
#include "parallax/tour/auto_tour_plan.hpp"
#include "python/binding/converters.hpp"
#include "python/binding/entry_guard.hpp"
#include "python/binding/interpreter_lock.hpp"
#include "python/parallax/parallax_errors.hpp"
#include "python/binding/parameters.hpp"
#include "python/binding/py_ref.hpp"
#include "python/binding/result_helpers.hpp"
#include "python/core/wcs_classes.hpp"

namespace vantu::python {
namespace {

constexpr Parameter tour_parameters[] = {
    {"width"},
    {"height"},
    {"wcs"},
    keyword("objects", "None"),
    keyword("size", "None"),
    keyword("targets", "None"),
    keyword("hold", "1.5"),
    keyword("motion", "1.0"),
};
constexpr ParameterSpec tour_spec{"plan_parallax_tour", {}, tour_parameters};

constexpr std::string_view tour_doc =
    "Plan a tour of the catalogued objects in a `width` \u00d7 `height` image whose sky `wcs`\n"
    "gives, for frames of `size`, to edit before making the video. Every target worth a visit\n"
    "(or the `targets` most worth it) is visited in a short round from the whole image and back\n"
    "to a final drift, staying `hold` seconds at each and turning and panning as much as\n"
    "`motion` says.\n\n"
    "Returns a dict with `tour`, the stops as dicts (`name`, `focus`, `dolly`, `zoom`,\n"
    "`rotate_deg`, `pan`, `travel`, `hold`, `spin_deg`, `push`, and `title`, the target's name,\n"
    "which `tour_titles=True` shows), and `focus` with `focus_name`, the target most worth a\n"
    "visit, where the nebula's distance is best taken. Drop, move or change stops, then pass\n"
    "the plan's tour as `tour` and its focus as `distance_focus` to `ParallaxVideo`.";

constexpr parallax::FrameSize default_frame_size{1920, 1080};

// None, a size text or a (width, height) tuple.
PyResult<parallax::FrameSize> frame_size_argument(PyObject* object) {
    // A null object is an argument that was not given; it gets the default frame just as an
    // explicit None does.
    if (object == nullptr || object == Py_None) return default_frame_size;
    // Text goes to the size parser, whose message becomes the ValueError. Any other object has to
    // be a pair of whole numbers.
    if (PyUnicode_Check(object)) {
        auto size = parallax::parse_frame_size(VANTU_TRY(to_text_view(object)));
        if (!size) return std::unexpected(PendingPythonError::argument_value_error(std::move(size).error()));
        return *size;
    }
    return to_u64_pair(object);
}

// Builds the list of stops first and the dict around it afterwards. Both sit in a PyRef until they
// are handed on, so a stop that fails to convert leaves nothing behind.
PyResult<PyObject*> plan_to_dict(const parallax::AutoTourPlan& plan) {
    PyRef stops = PyRef::steal(checked_new(PyList_New(0)));
    for (const parallax::PlannedStop& planned : plan.stops)
        VANTU_TRY(list_append_object(stops.get(), VANTU_TRY(planned_stop_to_dict(planned))));
    PyRef dict = PyRef::steal(checked_new(PyDict_New()));
    // release() passes the list's reference on to the dict; `stops` is empty from here.
    VANTU_TRY(dict_set_object(dict.get(), "tour", stops.release()));
    VANTU_TRY(dict_set_f64_pair(dict.get(), "focus", plan.focus));
    VANTU_TRY(dict_set_str(dict.get(), "focus_name", plan.focus_name));
    return dict.release();
}

PyResult<PyObject*> plan_parallax_tour(PyObject*, PyObject* args, PyObject* kwargs) {
    const BoundArguments bound = VANTU_TRY(bind_arguments(tour_spec, args, kwargs));
    const std::uint32_t width = VANTU_TRY(bound.get("width", to_u32));
    const std::uint32_t height = VANTU_TRY(bound.get("height", to_u32));
    // The solution is copied out of its Python object, so the planning below does not read an
    // object owned by the interpreter while the lock is released.
    const core::Wcs wcs = *VANTU_TRY(bound.get("wcs", downcast_wcs));
    const std::optional<std::filesystem::path> objects = VANTU_TRY(bound.get_optional("objects", to_path));
    parallax::AutoTour settings;
    settings.targets = VANTU_TRY(bound.get_optional("targets", to_u64));
    // Only finite numbers pass, so NaN and infinity are refused here, before any planning starts.
    settings.hold = VANTU_TRY(bound.get_or("hold", to_f64_in(any_finite), 1.5));
    settings.motion = VANTU_TRY(bound.get_or("motion", to_f64_in(any_finite), 1.0));
    const auto [frame_width, frame_height] = VANTU_TRY(bound.get("size", frame_size_argument));

    // Declared outside the block so that the result outlives the released lock.
    std::expected<parallax::AutoTourPlan, parallax::ParallaxError> plan;
    {
        // The lock is given up for this block only and is taken again at its closing brace. Making
        // the exception or the dict needs the lock, so both have to stay below; inside the block
        // no Python object may be touched.
        ReleasedInterpreterLock released;
        plan = parallax::plan_auto_tour(wcs, width, height, objects, frame_width, frame_height, settings, nullptr);
    }
    if (!plan) return std::unexpected(parallax_error_to_exception(plan.error()));
    return plan_to_dict(*plan);
}

}  // namespace

// The keys must remain among those tour_stop_from_dict knows, or a planned tour could not be
// passed back as `tour`. `name` is written for the reader only and is ignored on the way in.
PyResult<PyObject*> planned_stop_to_dict(const parallax::PlannedStop& planned) {
    const parallax::TourStop& stop = planned.stop;
    PyRef dict = PyRef::steal(checked_new(PyDict_New()));
    PyObject* d = dict.get();
    VANTU_TRY(dict_set_optional_str(d, "name", planned.name));
    VANTU_TRY(dict_set_converted(d, "focus", stop.place));
    VANTU_TRY(dict_set_f64(d, "dolly", stop.dolly));
    VANTU_TRY(dict_set_f64(d, "zoom", stop.zoom));
    VANTU_TRY(dict_set_f64(d, "rotate_deg", stop.rotate_deg));
    VANTU_TRY(dict_set_f64(d, "pan", stop.pan));
    VANTU_TRY(dict_set_f64(d, "travel", stop.travel));
    VANTU_TRY(dict_set_f64(d, "hold", stop.hold));
    VANTU_TRY(dict_set_f64(d, "spin_deg", stop.spin_deg));
    VANTU_TRY(dict_set_f64(d, "push", stop.push));
    VANTU_TRY(dict_set_optional_str(d, "title", stop.title));
    return dict.release();
}

FunctionDefinition& plan_parallax_tour_function() {
    // A function-local static is built on the first call and lives until the program ends, so the
    // returned reference stays valid and is the same on each call.
    static FunctionDefinition definition{&tour_spec, {}, tour_doc, keywords_method<plan_parallax_tour>()};
    return definition;
}

}  // namespace vantu::python
