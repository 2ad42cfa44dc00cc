/*
 * Makes LiveStacker objects in three ways: from a reference frame file, from prepared pixels, and
 * aligned to an image shared by several stacks. Each entry converts and checks its arguments under
 * the interpreter lock, then loads and opens without it, and finally reports errors and builds
 * objects with the lock held again. The file-based ways share the conversion and loading of
 * calibration masters. They differ in what they record as used inputs, which decides the files
 * push_fits will accept later.
 */
#include "python/stacking/live/live_stacker_opening.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <utility>

#include "base/result.hpp"
#include "python/stacking/live/channel_reference_selection_class.hpp"
#include "python/binding/converters.hpp"
#include "python/binding/image_arrays.hpp"
#include "python/binding/interpreter_lock.hpp"
#include "python/stacking/live/live_stacker_class.hpp"
#include "python/stacking/stack_error_conversion.hpp"
#include "python/stacking/stack_options_class.hpp"
#include "python/stacking/stacking_path_rules.hpp"
#include "stacking/calibration_masters/master_loading.hpp"
#include "stacking/frames/stack_frame_opening.hpp"
#include "stacking/path_identity.hpp"

namespace vantu::python {
namespace {

using stacking::CalibrationMasterPaths;
using stacking::LiveStack;
using stacking::StackError;

constexpr Parameter constructor_parameters[] = {
    {"reference"},
    keyword("options", "None"),
    keyword("bias", "None"),
    keyword("dark", "None"),
    keyword("flat", "None"),
    keyword("dark_exposure_seconds", "None"),
};
constexpr ParameterSpec constructor_spec{"__new__", "LiveStacker", constructor_parameters};

constexpr Parameter from_array_parameters[] = {{"reference"}, keyword("options", "None")};
constexpr ParameterSpec from_array_spec{"from_array", "LiveStacker", from_array_parameters};

constexpr Parameter reference_image_parameters[] = {
    {"reference_image"},         {"channel_reference"}, keyword("options", "None"),
    keyword("bias", "None"),     keyword("dark", "None"), keyword("flat", "None"),
    keyword("dark_exposure_seconds", "None"),
};
constexpr ParameterSpec reference_image_spec{"open_fits_with_reference_image", "LiveStacker",
                                             reference_image_parameters};

constexpr Parameter candidates_parameters[] = {
    {"reference_image"},         {"channel_references"}, keyword("options", "None"),
    keyword("bias", "None"),     keyword("dark", "None"),  keyword("flat", "None"),
    keyword("dark_exposure_seconds", "None"),
};
constexpr ParameterSpec candidates_spec{"open_fits_with_reference_image_candidates", "LiveStacker",
                                        candidates_parameters};

constexpr const char* reference_image_doc =
    "Open a stack aligned to ``reference_image``, an image shared by the stacks of several\n"
    "filters so that their outputs share one pixel grid and WCS. ``channel_reference``, one of\n"
    "this filter's lights, sets normalization and noise weighting. The stack starts empty: push\n"
    "``channel_reference`` like every other light. ``reference_image`` adds no pixels unless it\n"
    "is pushed as well, and outputs may not replace it.";

constexpr const char* candidates_doc =
    "As :meth:`open_fits_with_reference_image`, with ``channel_references``: this filter's lights,\n"
    "best first, tried in turn until one aligns to ``reference_image``, which is read and prepared\n"
    "once. For an automatic choice pass the first few paths of the ``ranking`` of\n"
    ":func:`choose_reference`. A light that cannot be read or calibrated, or whose channel count\n"
    "differs from the reference image's, raises at once, since the next light would fail the same way.\n"
    "\n"
    "Returns the stack and a :class:`ChannelReferenceSelection` naming the light it used and why\n"
    "each earlier one was skipped. Every light, the channel reference included, must be pushed.";

// The masters and options every file-based opener takes.
struct CalibrationArguments {
    stacking::StackOptions options;
    // Carries the dark exposure override as well as the three master paths, so the override
    // follows the masters through every check and load.
    CalibrationMasterPaths masters;
};

// Converts in a fixed order, so with several bad arguments the first one here is reported. An
// omitted master or exposure stays empty.
PyResult<CalibrationArguments> convert_calibration_arguments(const BoundArguments& bound) {
    CalibrationArguments arguments;
    arguments.options = VANTU_TRY(bound.get("options", stack_options_argument));
    arguments.masters.bias = VANTU_TRY(bound.get_optional("bias", to_path));
    arguments.masters.dark = VANTU_TRY(bound.get_optional("dark", to_path));
    arguments.masters.flat = VANTU_TRY(bound.get_optional("flat", to_path));
    arguments.masters.dark_exposure_override = VANTU_TRY(bound.get_optional("dark_exposure_seconds", to_f64_in(any_finite)));
    return arguments;
}

// Passes on whether a dark and an exposure override are present. With dark_exposure_seconds=30 and
// no dark the flags are false and true, the combination in which the override has no master to
// apply to.
PyResult<void> require_dark_for_exposure(const CalibrationMasterPaths& masters) {
    return require_master_for_exposure(masters.dark.has_value(), masters.dark_exposure_override.has_value(), "dark");
}

// Both file-based openers load through here without the interpreter lock, so failures must stay
// StackErrors and no Python object may be touched.
std::expected<stacking::CalibrationSet, StackError> load_masters(const CalibrationMasterPaths& masters) {
    return stacking::load_calibration_masters(masters.bias, masters.dark, masters.flat,
                                              masters.dark_exposure_override);
}

// Works without the interpreter lock on arguments already converted. The path list is built before
// any loading, so a clash between the reference and a master ends the call before the masters and
// the frame are read.
std::expected<LiveStack, StackError> open_from_file(const std::filesystem::path& reference,
                                                    const CalibrationArguments& arguments) {
    std::vector<std::filesystem::path> inputs =
        VANTU_TRY(stacking::distinct_input_paths(next_stack_input_path(reference, arguments.masters)));
    stacking::CalibrationSet calibration = VANTU_TRY(load_masters(arguments.masters));
    stacking::SourceFrame frame = VANTU_TRY(stacking::open_stack_frame(reference));
    LiveStack stack =
        VANTU_TRY(stacking::open_live_stack_from_frame(std::move(frame), std::move(calibration), arguments.options));
    // The list holds the reference as well as the masters, so a later push_fits of the reference
    // file is refused as already used.
    stack.input_paths = std::move(inputs);
    // Stores the paths and the exposure override in the newest calibration source. Calling back()
    // relies on the opening having left at least one entry in the list.
    stack.calibration_sources.back() = arguments.masters;
    return stack;
}

// Produces the value of a new instance rather than a Python object. The stack is wrapped in an
// optional because finish later empties it to mark the object as finished.
PyResult<std::optional<LiveStack>> build_live_stacker(PyObject* args, PyObject* kwargs) {
    const BoundArguments bound = VANTU_TRY(bind_arguments(constructor_spec, args, kwargs));
    const std::filesystem::path reference = VANTU_TRY(bound.get("reference", to_path));
    const CalibrationArguments arguments = VANTU_TRY(convert_calibration_arguments(bound));
    VANTU_TRY(require_dark_for_exposure(arguments.masters));
    // Made while the lock is held, so that duplicates are refused with a Python error before the
    // slow loading begins; open_from_file builds its own list again to record it.
    VANTU_TRY(reject_duplicate_inputs(next_stack_input_path(reference, arguments.masters)));
    auto opened = [&] {
        ReleasedInterpreterLock unlocked;
        return open_from_file(reference, arguments);
    }();
    if (!opened) return std::unexpected(stack_error_to_pyerr(opened.error()));
    // Needs the lock, which the lambda above has taken back on leaving its scope. If showing a
    // warning fails, the call fails and the opened stack is dropped with it.
    VANTU_TRY(show_stack_warnings(*opened));
    return std::optional<LiveStack>(std::move(*opened));
}

// Opens a stack from pixels alone: no file is read, no masters are accepted and no input paths are
// recorded.
PyResult<PyObject*> from_array(PyObject*, PyObject* args, PyObject* kwargs) {
    const BoundArguments bound = VANTU_TRY(bind_arguments(from_array_spec, args, kwargs));
    F32ImageArray array = VANTU_TRY(bound.get("reference", extract_f32_image_arg));
    const stacking::StackOptions options = VANTU_TRY(bound.get("options", stack_options_argument));
    stacking::StackImage reference = VANTU_TRY(borrow_ndarray_image(std::move(array)));
    auto opened = [&] {
        ReleasedInterpreterLock unlocked;
        // The shape is taken in its own statement because the next call moves the image away, and
        // the order in which call arguments are evaluated is not fixed.
        const stacking::FrameShape shape{reference.width(), reference.height(), reference.channels()};
        // The metadata is derived from the shape alone, the other inputs being empty. PreparedOnly
        // records that this stack takes frames that are already prepared.
        return stacking::open_live_stack_prepared(
            std::move(reference), {}, stacking::read_frame_metadata({}, shape, std::nullopt, std::nullopt), {},
            options, stacking::LiveInputMode::PreparedOnly, stacking::BayerLayout{});
    }();
    if (!opened) return std::unexpected(stack_error_to_pyerr(opened.error()));
    return new_live_stacker_object(std::move(*opened));
}

// Loads the masters once and lets the stacking code try the candidates in the order given. Runs
// without the interpreter lock, after check_reference_image_arguments has passed the same paths.
std::expected<stacking::ReferenceImageOpening, StackError> open_against_reference_image(
    const std::filesystem::path& reference_image, const std::vector<std::filesystem::path>& candidates,
    const CalibrationArguments& arguments) {
    // Only the success of these checks matters here; the lists they return are discarded, since
    // neither the reference image nor a candidate is recorded as an input.
    VANTU_TRY(stacking::distinct_input_paths(next_stack_input_path(reference_image, arguments.masters)));
    for (const std::filesystem::path& candidate : candidates)
        VANTU_TRY(stacking::distinct_input_paths(next_stack_input_path(candidate, arguments.masters)));
    stacking::CalibrationSet calibration = VANTU_TRY(load_masters(arguments.masters));
    stacking::ReferenceImageOpening opening = VANTU_TRY(stacking::open_live_stack_with_reference_image(
        reference_image, candidates, std::move(calibration), arguments.options));
    // Only the masters count as used. The stack starts empty, so the channel reference must remain
    // free to be pushed, and so must the reference image.
    opening.stack.input_paths = VANTU_TRY(stacking::distinct_input_paths(present_master_paths(arguments.masters)));
    // Kept apart from input_paths, so the stack still knows which image it is aligned to without
    // push_fits treating that file as already used.
    opening.stack.reference_image_path = stacking::canonical_path_or_given(reference_image);
    opening.stack.calibration_sources.back() = arguments.masters;
    return opening;
}

// What both openers take; a single channel reference is a list of one.
struct ReferenceImageArguments {
    std::filesystem::path reference_image;
    std::vector<std::filesystem::path> candidates;
    CalibrationArguments calibration;
};

// Checks in the order the callers rely on: emptiness, the exposure override, then each
// image's list of itself and the masters. Candidates are not compared with each other.
PyResult<void> check_reference_image_arguments(const ReferenceImageArguments& arguments) {
    if (arguments.candidates.empty())
        return py_error(ErrorKind::value, "at least one channel reference is required");
    VANTU_TRY(require_dark_for_exposure(arguments.calibration.masters));
    VANTU_TRY(reject_duplicate_inputs(next_stack_input_path(arguments.reference_image, arguments.calibration.masters)));
    for (const std::filesystem::path& candidate : arguments.candidates)
        VANTU_TRY(reject_duplicate_inputs(next_stack_input_path(candidate, arguments.calibration.masters)));
    return {};
}

// Shared by both reference image openers. The returned stacker is a new reference held as a raw
// pointer, so the caller must return it or wrap it before taking any step that can fail.
PyResult<std::pair<PyObject*, ChannelReferenceSelectionRecord>> open_reference_image_stacker(
    const ReferenceImageArguments& arguments) {
    VANTU_TRY(check_reference_image_arguments(arguments));
    auto opened = [&] {
        ReleasedInterpreterLock unlocked;
        return open_against_reference_image(arguments.reference_image, arguments.candidates, arguments.calibration);
    }();
    if (!opened) return std::unexpected(stack_error_to_pyerr(opened.error()));
    VANTU_TRY(show_stack_warnings(opened->stack));
    // The opening reports candidates by index, and the paths are looked up here. For candidates a,
    // b and c with a skipped and b chosen, chosen is 1, the path is b, and skipped holds one entry
    // with index 0, path a and its reason.
    ChannelReferenceSelectionRecord selection{opened->chosen, arguments.candidates[opened->chosen], {}};
    for (auto& [index, reason] : opened->skipped)
        selection.skipped.emplace_back(index, arguments.candidates[index], std::move(reason));
    // Comes after the selection is complete and the warnings are shown, because the stack is moved
    // out of opened here.
    PyObject* stacker = VANTU_TRY(new_live_stacker_object(std::move(opened->stack)));
    return std::pair{stacker, std::move(selection)};
}

// Treats the single channel reference as a list of one, so the same checks and opening apply to
// both entries.
PyResult<PyObject*> open_fits_with_reference_image(PyObject*, PyObject* args, PyObject* kwargs) {
    const BoundArguments bound = VANTU_TRY(bind_arguments(reference_image_spec, args, kwargs));
    ReferenceImageArguments arguments;
    arguments.reference_image = VANTU_TRY(bound.get("reference_image", to_path));
    arguments.candidates.push_back(VANTU_TRY(bound.get("channel_reference", to_path)));
    arguments.calibration = VANTU_TRY(convert_calibration_arguments(bound));
    // The selection is dropped: with one candidate, a successful opening can only have chosen
    // index 0.
    return VANTU_TRY(open_reference_image_stacker(arguments)).first;
}

// Returns a tuple of the stacker and its selection. An empty list converts without complaint here
// and is refused by check_reference_image_arguments.
PyResult<PyObject*> open_fits_with_reference_image_candidates(PyObject*, PyObject* args, PyObject* kwargs) {
    const BoundArguments bound = VANTU_TRY(bind_arguments(candidates_spec, args, kwargs));
    ReferenceImageArguments arguments;
    arguments.reference_image = VANTU_TRY(bound.get("reference_image", to_path));
    arguments.candidates = VANTU_TRY(bound.get("channel_references", to_path_list));
    arguments.calibration = VANTU_TRY(convert_calibration_arguments(bound));
    auto [stacker_object, selection] = VANTU_TRY(open_reference_image_stacker(arguments));
    // Owned from here on, so the stacker is released if making the selection object fails.
    PyRef stacker = PyRef::steal(stacker_object);
    PyObject* selection_object = VANTU_TRY(create_class_object<ChannelReferenceSelectionInstance>(
        channel_reference_selection_class(), std::move(selection)));
    // The N format hands both references to the tuple instead of adding new ones, which is why the
    // stacker is released from its PyRef.
    return checked_new(Py_BuildValue("(NN)", stacker.release(), selection_object));
}

}  // namespace

// Exposes the very spec that build_live_stacker binds with, so what is shown for the constructor
// and what it accepts cannot drift apart.
const ParameterSpec& live_stacker_constructor_spec() { return constructor_spec; }

// Has the signature of a type's tp_new slot, which Python calls from C, so no C++ exception may
// leave it.
PyObject* live_stacker_constructor_entry(PyTypeObject* type, PyObject* args, PyObject* kwargs) noexcept {
    return constructor_entry<LiveStackerInstance, build_live_stacker>(type, args, kwargs);
}

// Every entry ends in true, marking it static: these methods make a stacker and ignore the
// receiver argument. Two entries have no docstring text here.
std::vector<MethodDefinition> live_stacker_openers() {
    return {
        {&from_array_spec, {}, {}, keywords_method<from_array>(), true},
        {&reference_image_spec, {}, reference_image_doc, keywords_method<open_fits_with_reference_image>(), true},
        {&candidates_spec, {}, candidates_doc, keywords_method<open_fits_with_reference_image_candidates>(), true},
    };
}

}  // namespace vantu::python
