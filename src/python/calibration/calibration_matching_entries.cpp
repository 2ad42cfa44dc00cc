// The calibration-matching functions: the rules between two FrameSignatures, the subset of
// calibration frames that can be combined, the proximity order and the flat pedestal fit.
// Only the pedestal fit releases the interpreter lock; the others are short.
#include "python/calibration/calibration_matching_entries.hpp"

#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "calibration/calibration_frame_sets.hpp"
#include "calibration/flat_pedestal.hpp"
#include "calibration/matching_rules.hpp"
#include "calibration/mismatch_descriptions.hpp"
#include "python/calibration/calibration_matching_classes.hpp"
#include "python/binding/converters.hpp"
#include "python/binding/entry_guard.hpp"
#include "python/binding/image_arrays.hpp"
#include "python/binding/module_additions.hpp"
#include "python/binding/to_python.hpp"

namespace vantu::python {
namespace {

using calibration::FrameSignature;
using calibration::MatchTolerances;

constexpr Parameter pair_parameters[] = {{"reference"}, {"candidate"}};
// bind_pair recognises a function that takes tolerances by the length of this table, so adding a
// parameter here means changing the test there.
constexpr Parameter pair_tolerances_parameters[] = {{"reference"}, {"candidate"}, {"tolerances", "None"}};
// Here reference and candidate are bare angles, not signatures, which is why rotation_matches does
// its own binding and does not go through bind_pair.
constexpr Parameter rotation_parameters[] = {{"reference"}, {"candidate"}, {"tolerance_deg", "None"}};
constexpr Parameter subset_parameters[] = {
    {"candidates"}, {"flats", "False"}, {"minimum", "2"}, {"tolerances", "None"}};
constexpr Parameter proximity_parameters[] = {{"frames"}, {"reference_unix", "None"}};
constexpr Parameter pedestal_parameters[] = {{"light"}, {"flat"}};

// Several specs share one parameter table, so an edit to a table changes every function built on
// it: pair_parameters serves both sensor functions and subset_parameters both subset functions.
// The specs sit at namespace scope because pair_entry takes them as template arguments by
// reference, which needs static storage.
constexpr ParameterSpec sensor_spec{"sensor_matches", "", pair_parameters};
constexpr ParameterSpec optics_spec{"optics_match", "", pair_tolerances_parameters};
constexpr ParameterSpec rotation_spec{"rotation_matches", "", rotation_parameters};
constexpr ParameterSpec sensor_mismatch_spec{"describe_sensor_mismatch", "", pair_parameters};
constexpr ParameterSpec optics_mismatch_spec{"describe_optics_mismatch", "", pair_tolerances_parameters};
constexpr ParameterSpec exposure_spec{"exposure_matches", "", pair_tolerances_parameters};
constexpr ParameterSpec temperature_spec{"temperature_matches", "", pair_tolerances_parameters};
constexpr ParameterSpec subset_spec{"coherent_subset", "", subset_parameters};
constexpr ParameterSpec subset_indices_spec{"coherent_subset_indices", "", subset_parameters};
constexpr ParameterSpec proximity_spec{"sort_by_proximity", "", proximity_parameters};
constexpr ParameterSpec pedestal_spec{"fit_flat_pedestal", "", pedestal_parameters};

// Holds copies, so the rules work on it without touching Python objects. For the two sensor
// functions the tolerances stay at their defaults, and their rules do not read them.
struct SignaturePair {
    FrameSignature reference;
    FrameSignature candidate;
    MatchTolerances tolerances;
};

// The two signatures, and the tolerances (None: the defaults) of an entry that takes them.
PyResult<SignaturePair> bind_pair(const ParameterSpec& spec, PyObject* args, PyObject* kwargs) {
    const auto bound = VANTU_TRY(bind_arguments(spec, args, kwargs));
    SignaturePair pair;
    pair.reference = VANTU_TRY(bound.get("reference", frame_signature_argument));
    pair.candidate = VANTU_TRY(bound.get("candidate", frame_signature_argument));
    // Three parameters means the table has a tolerances entry; with two there is no such name to
    // ask for. A table grown to four would skip this branch, and the caller's tolerances would be
    // ignored without an error.
    if (spec.parameters.size() == 3)
        pair.tolerances = VANTU_TRY(bound.get_optional("tolerances", match_tolerances_argument)).value_or(MatchTolerances{});
    return pair;
}

// Builds new FrameSignature objects from the values, so what comes back is equal in content but is
// not the caller's own objects, and an instance of a subclass returns as a plain FrameSignature.
// coherent_subset_indices serves callers who need to find their originals again.
PyResult<PyObject*> signatures_to_pylist(const std::vector<FrameSignature>& signatures) {
    return to_python_list(signatures, [](const FrameSignature& signature) {
        return create_class_object<FrameSignatureInstance>(frame_signature_class(), signature);
    });
}

// The rules on two signatures, as entries.
bool sensor_rule(const SignaturePair& p) { return calibration::sensor_matches(p.reference, p.candidate); }
bool optics_rule(const SignaturePair& p) { return calibration::optics_match(p.reference, p.candidate, p.tolerances); }
// Passes just the two exposures and their two limits, so no other field of the signatures can
// affect the answer.
bool exposure_rule(const SignaturePair& p) {
    return calibration::exposure_matches(p.reference.exposure_seconds, p.candidate.exposure_seconds,
                                         p.tolerances.exposure_seconds, p.tolerances.exposure_fraction);
}
bool temperature_rule(const SignaturePair& p) {
    return calibration::temperature_matches(p.reference, p.candidate, p.tolerances);
}
std::string sensor_mismatch(const SignaturePair& p) {
    return calibration::describe_signature_sensor_mismatch(p.reference, p.candidate);
}
std::string optics_mismatch(const SignaturePair& p) {
    return calibration::describe_signature_optics_mismatch(p.reference, p.candidate, p.tolerances);
}

// One template makes the entry for each rule on a pair. The rule's return type picks the
// conversion: a bool becomes a Python bool, a description becomes a str. Spec and Rule have to fit
// together, because a rule that reads tolerances under a two-parameter spec would quietly run on
// the defaults.
template <const ParameterSpec& Spec, auto Rule>
PyResult<PyObject*> pair_entry(PyObject*, PyObject* args, PyObject* kwargs) {
    const SignaturePair pair = VANTU_TRY(bind_pair(Spec, args, kwargs));
    return to_python(Rule(pair));
}

PyResult<PyObject*> rotation_matches(PyObject*, PyObject* args, PyObject* kwargs) {
    const auto bound = VANTU_TRY(bind_arguments(rotation_spec, args, kwargs));
    // The table gives these two no default, so they must be passed, yet None is accepted and
    // stands for an unknown angle.
    const auto reference = VANTU_TRY(bound.get_optional("reference", to_f64));
    const auto candidate = VANTU_TRY(bound.get_optional("candidate", to_f64));
    // This 2.0 is written here and not taken from MatchTolerances, so changing the default
    // rotation tolerance there does not change this function.
    const double tolerance = VANTU_TRY(bound.get_optional("tolerance_deg", to_f64)).value_or(2.0);
    return to_python(calibration::rotation_matches(reference, candidate, tolerance));
}

// flats and minimum have no initial value, so bind_subset has to set both before the request is
// used.
struct SubsetRequest {
    std::vector<FrameSignature> candidates;
    bool flats;
    std::uint64_t minimum;
    MatchTolerances tolerances;
};

// Both subset functions bind through this, so they accept the same arguments and differ only in
// what they return. The fallbacks false and 2 repeat the texts in subset_parameters; change one
// without the other and the published signature no longer tells what happens.
PyResult<SubsetRequest> bind_subset(const ParameterSpec& spec, PyObject* args, PyObject* kwargs) {
    const auto bound = VANTU_TRY(bind_arguments(spec, args, kwargs));
    SubsetRequest request;
    request.candidates = VANTU_TRY(bound.get("candidates", to_list(frame_signature_argument)));
    request.flats = VANTU_TRY(bound.get_or("flats", to_bool, false));
    request.minimum = VANTU_TRY(bound.get_or("minimum", to_u64, std::uint64_t{2}));
    request.tolerances = VANTU_TRY(bound.get_optional("tolerances", match_tolerances_argument)).value_or(MatchTolerances{});
    return request;
}

PyResult<PyObject*> coherent_subset(PyObject*, PyObject* args, PyObject* kwargs) {
    const SubsetRequest request = VANTU_TRY(bind_subset(subset_spec, args, kwargs));
    return signatures_to_pylist(
        calibration::coherent_subset(request.candidates, request.flats, request.minimum, request.tolerances));
}

PyResult<PyObject*> coherent_subset_indices(PyObject*, PyObject* args, PyObject* kwargs) {
    const SubsetRequest request = VANTU_TRY(bind_subset(subset_indices_spec, args, kwargs));
    // The positions go through the vector and integer forms of to_python and arrive as a list of
    // ints.
    return to_python(
        calibration::coherent_subset_indices(request.candidates, request.flats, request.minimum, request.tolerances));
}

PyResult<PyObject*> sort_by_proximity(PyObject*, PyObject* args, PyObject* kwargs) {
    const auto bound = VANTU_TRY(bind_arguments(proximity_spec, args, kwargs));
    const auto frames = VANTU_TRY(bound.get("frames", to_list(frame_signature_argument)));
    // A missing reference time is passed on as an empty optional and not replaced by a number,
    // since 0 would be a real moment in Unix time.
    const auto reference = VANTU_TRY(bound.get_optional("reference_unix", to_i64));
    return signatures_to_pylist(calibration::sort_by_proximity(frames, reference));
}

// The steps are ordered around the interpreter lock: arguments are bound and converted while it is
// held, the fit runs without it, and the result or the exception is made once it is held again.
PyResult<PyObject*> fit_flat_pedestal(PyObject*, PyObject* args, PyObject* kwargs) {
    const auto bound = VANTU_TRY(bind_arguments(pedestal_spec, args, kwargs));
    F32ImageArray light_array = VANTU_TRY(bound.get("light", extract_f32_image_arg));
    F32ImageArray flat_array = VANTU_TRY(bound.get("flat", extract_f32_image_arg));
    // Both images are declared outside the unlocked block, so they outlive the fit and are
    // destroyed with the lock held, as dropping anything they keep of a Python array requires.
    const stacking::StackImage light = VANTU_TRY(borrow_ndarray_image(std::move(light_array)));
    const stacking::StackImage flat = VANTU_TRY(borrow_ndarray_image(std::move(flat_array)));
    // Two kinds of failure stay apart here. The outer error is a mistake in the arrays, such as
    // different shapes, and becomes a ValueError; an empty inner optional means that no fit was
    // possible and becomes None.
    std::expected<std::optional<float>, calibration::PedestalError> pedestal;
    {
        // Nothing up to the closing brace may call the Python API. That is why an error is kept as
        // a C++ value here and turned into an exception only after the block.
        ReleasedInterpreterLock released;
        const auto view = [](const stacking::StackImage& image) {
            return calibration::make_pedestal_image(image.samples(), image.width(), image.height(), image.channels());
        };
        const auto light_view = view(light);
        const auto flat_view = view(flat);
        // The light is checked first, so when both images are unusable the light's error is the
        // one reported.
        if (!light_view)
            pedestal = std::unexpected(light_view.error());
        else if (!flat_view)
            pedestal = std::unexpected(flat_view.error());
        else
            pedestal = calibration::fit_flat_pedestal(*light_view, *flat_view);
    }
    if (!pedestal) return py_error(ErrorKind::value, pedestal.error().display());
    // The float is widened to a double, so a pedestal of 0.1f shows in Python as
    // 0.10000000149011612.
    return to_python(*pedestal);
}

// Each row joins a spec, its doc text and its entry. In the pair_entry rows the spec is named
// twice, once for publishing and once for binding, and both must be the same one, or the function
// would advertise arguments other than those it reads.
FunctionDefinition functions[] = {
    {&sensor_spec, {}, "Whether two frames came off the same sensor in the same mode.",
     keywords_method<pair_entry<sensor_spec, sensor_rule>>()},
    {&optics_spec, {}, "Whether a flat describes the same optical path as what it would correct.",
     keywords_method<pair_entry<optics_spec, optics_rule>>()},
    {&rotation_spec, {},
     "Whether two rotator angles are close enough to share a flat. Wraps at 360; an angle unknown on either side "
     "matches.",
     keywords_method<rotation_matches>()},
    {&sensor_mismatch_spec, {},
     "Every sensor field two frames disagree on, with both readings (gain light=100 master=200), or a note that "
     "the signatures disagree when no single field can be blamed.",
     keywords_method<pair_entry<sensor_mismatch_spec, sensor_mismatch>>()},
    {&optics_mismatch_spec, {},
     "Every optical field two frames disagree on, with both readings. Rotation also reports the gap against the "
     "tolerance: rotation light=101.93deg master=104.24deg (2.31 deg apart, tolerance 2.00).",
     keywords_method<pair_entry<optics_mismatch_spec, optics_mismatch>>()},
    {&exposure_spec, {},
     "Whether a dark's exposure suits the frame it would be subtracted from. Reads exposure_seconds from both "
     "signatures.",
     keywords_method<pair_entry<exposure_spec, exposure_rule>>()},
    {&temperature_spec, {},
     "Whether a dark's sensor temperature suits the frame it would be subtracted from. Reads camera_temp_c from "
     "both signatures.",
     keywords_method<pair_entry<temperature_spec, temperature_rule>>()},
    {&subset_spec, {}, "``flats=True`` to additionally require a shared session and rotator angle.",
     keywords_method<coherent_subset>()},
    {&subset_indices_spec, {},
     "The subset of the candidates that can actually be averaged into one master. Matching says what may be used; "
     "this says what may be combined, since frames that each suit the light can still disagree with each other.\n\n"
     "Returns what coherent_subset would, as positions into the candidates rather than copies: a FrameSignature is "
     "only the part of a frame that decides whether it belongs with another, and a copy cannot be traced back to "
     "the caller's record. A caller holding its own objects (rows, paths, data classes) asks for positions and "
     "indexes its own list.",
     keywords_method<coherent_subset_indices>()},
    {&proximity_spec, {},
     "Orders candidates by how close in time they were shot to reference_unix, nearest first; frames with no "
     "capture time sort last.",
     keywords_method<sort_by_proximity>()},
    {&pedestal_spec, {},
     "Fits the pedestal in the light, in the light's own units. Dividing by a flat only works on a signal that "
     "starts at zero, and without a bias or dark master the camera's offset is still there; sky background varies "
     "with the flat's own response, so the intercept of that line is the part that does not.\n\n"
     "Returns None when the frame cannot support a fit (too few usable tiles, a flat too uniform to give the line "
     "a lever, or a slope saying the model does not describe the field), and the caller then carries on without a "
     "pedestal. Raises ValueError when the arrays themselves are wrong (different shapes, or more than one "
     "channel): that is a caller's error, not a field the fit cannot handle, and keeping the two apart keeps such "
     "an error from reading as too few tiles.\n\n"
     "The fit reads low by roughly 0.8 times the frame's noise by construction, since the per-tile sky is taken "
     "below the median so that stars cannot drag it up; that is the safe direction, and it cancels when two "
     "frames are compared.",
     keywords_method<fit_flat_pedestal>()},
};

}  // namespace

// The first failure ends the registration and is returned, with whatever was added before it still
// on the module. A new function needs only a row in functions, since the loop picks it up.
PyResult<void> register_calibration_matching(PyObject* module) {
    VANTU_TRY(add_class(module, frame_signature_class()));
    VANTU_TRY(add_class(module, match_tolerances_class()));
    for (FunctionDefinition& function : functions) VANTU_TRY(add_function(module, function));
    return {};
}

}  // namespace vantu::python
