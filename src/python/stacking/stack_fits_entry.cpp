/*
 * Runs a whole stack from one Python call: arguments are converted, the request is checked, the
 * engine stacks the files, and its summary becomes a StackResult. While the engine runs, a
 * callback collects one record per reported frame in a local list. That list is then corrected for
 * frames judged again, used for the warning about lights set aside, and finally moved into the
 * result, so those steps must keep their order. Errors from the engine and from Python callbacks
 * arrive separately and are both returned as pending Python errors.
 */
#include "python/stacking/stack_fits_entry.hpp"

#include <algorithm>
#include <expected>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "base/path_display.hpp"
#include "base/result.hpp"
#include "python/binding/converters.hpp"
#include "python/stacking/frame_disposition_class.hpp"
#include "python/binding/callback_error_slot.hpp"
#include "python/stacking/output_target_check.hpp"
#include "python/binding/progress_bridges.hpp"
#include "python/binding/parameters.hpp"
#include "python/stacking/stack_error_conversion.hpp"
#include "python/stacking/stack_options_class.hpp"
#include "python/stacking/stack_result_class.hpp"
#include "python/stacking/stacking_path_rules.hpp"
#include "python/binding/user_warning.hpp"
#include "stacking/live/stack_files.hpp"

namespace vantu::python {
namespace {

using stacking::ReferenceMode;
using stacking::StackFitsRequest;

constexpr Parameter stack_fits_parameters[] = {
    {"images"},
    {"output"},
    keyword("options", "None"),
    keyword("bias", "None"),
    keyword("dark", "None"),
    keyword("flat", "None"),
    keyword("dark_exposure_seconds", "None"),
    keyword("reference_image", "None"),
    keyword("reference", "\"first\""),
};
constexpr ParameterSpec stack_fits_spec{"stack_fits", {}, stack_fits_parameters};

// Converted in signature order; the reference word is checked after the image count.
struct StackFitsArguments {
    StackFitsRequest request;
    // Kept as the caller's word until check_request turns it into request.reference.
    std::string reference;
};

// The order of these lines decides which error a caller with several bad arguments sees first,
// since each VANTU_TRY returns at the first failure.
PyResult<StackFitsArguments> convert_arguments(PyObject* args, PyObject* kwargs) {
    const BoundArguments bound = VANTU_TRY(bind_arguments(stack_fits_spec, args, kwargs));
    StackFitsArguments arguments;
    StackFitsRequest& request = arguments.request;
    request.images = VANTU_TRY(bound.get("images", to_path_list));
    request.output = VANTU_TRY(bound.get("output", to_path));
    request.options = VANTU_TRY(bound.get("options", stack_options_argument));
    request.masters.bias = VANTU_TRY(bound.get_optional("bias", to_path));
    request.masters.dark = VANTU_TRY(bound.get_optional("dark", to_path));
    request.masters.flat = VANTU_TRY(bound.get_optional("flat", to_path));
    request.masters.dark_exposure_override = VANTU_TRY(bound.get_optional("dark_exposure_seconds", to_f64_in(any_finite)));
    request.reference_image = VANTU_TRY(bound.get_optional("reference_image", to_path));
    arguments.reference = VANTU_TRY(bound.get_or("reference", to_text, std::string("first")));
    return arguments;
}

// The match is exact, so "Auto" or an empty word is refused with a ValueError.
PyResult<ReferenceMode> reference_mode(const std::string& word) {
    if (word == "first") return ReferenceMode::First;
    if (word == "auto") return ReferenceMode::Auto;
    return py_error(ErrorKind::value, "reference must be \"first\" or \"auto\", not " + word);
}

// Every check that needs no file read, in the order callers see them.
PyResult<void> check_request(StackFitsArguments& arguments) {
    StackFitsRequest& request = arguments.request;
    if (request.images.size() < 2) return py_error(ErrorKind::value, "stack_fits requires at least two light frames");
    request.reference = VANTU_TRY(reference_mode(arguments.reference));
    const stacking::CalibrationMasterPaths& masters = request.masters;
    // Receives only whether a dark master and an exposure override were given, not their values.
    VANTU_TRY(require_master_for_exposure(masters.dark.has_value(), masters.dark_exposure_override.has_value(), "dark"));
    // A copy, because the masters are appended to it: request.images must go on holding the lights
    // alone, as its size is later reported as the number of light frames.
    std::vector<std::filesystem::path> inputs = request.images;
    for (std::filesystem::path& master : present_master_paths(masters)) inputs.push_back(std::move(master));
    // The reference image is compared as a file, not as a text: "./ref.fits", its absolute
    // path or a link to it must not be overwritten by the stack either.
    const stacking::ProtectedInputs protected_inputs{inputs, stacking::ProtectedInputs::Role::frames,
                                                     request.reference_image ? &*request.reference_image : nullptr};
    VANTU_TRY(check_stack_output_target("output", request.output, stacking::StackOutputKind::stack, protected_inputs));
    VANTU_TRY(reject_duplicate_inputs(inputs));
    // The reference image is compared with the masters but not with the lights, which are not
    // passed here, so naming one of the lights as the reference is not refused by this check.
    if (request.reference_image)
        VANTU_TRY(reject_duplicate_inputs(next_stack_input_path(*request.reference_image, masters)));
    return {};
}

// The frames judged again once every frame was in: what they lost moves from their accepted
// to their rejected samples.
void count_rejudged_samples(std::vector<FrameDispositionRecord>& frames,
                            const std::vector<stacking::RejudgedFrame>& rejudged) {
    // Moves samples without changing a frame's total: with 1000 accepted, 20 rejected and 5
    // refused, the record ends at 995 and 25, still 1020 together.
    for (const stacking::RejudgedFrame& frame : rejudged) {
        // The index is a position in the list the callback filled, so records must not be
        // reordered or removed before this runs. An entry with no index, or one past the end, is
        // skipped.
        if (!frame.report_index || *frame.report_index >= frames.size()) continue;
        FrameDispositionRecord& record = frames[*frame.report_index];
        // Both counts are needed; changing only one would alter the total.
        if (!record.accepted_samples || !record.rejected_samples) continue;
        *record.accepted_samples -= frame.refused;
        *record.rejected_samples += frame.refused;
    }
}

// One warning for lights left out of the stack, which a caller reading only the file would
// not see.
PyResult<void> warn_of_lights_set_aside(const std::vector<FrameDispositionRecord>& frames, std::size_t given) {
    // Finds the first frame set aside in report order, which is the one the warning names.
    const auto first = std::find_if(frames.begin(), frames.end(), [](const auto& frame) { return !frame.accepted; });
    if (first == frames.end()) return {};
    const auto count = std::count_if(frames.begin(), frames.end(), [](const auto& frame) { return !frame.accepted; });
    // With 2 of 10 lights set aside the text starts "set aside 2 of 10 light frames" and ends with
    // the first one's path and reason. A missing source or reason becomes an empty one instead of
    // throwing.
    return warn_user("set aside " + std::to_string(count) + " of " + std::to_string(given) +
                     " light frames, listed in frames; the first: " + base::display_path(first->source.value_or(std::filesystem::path())) + ": " +
                     first->reason.value_or(""));
}

PyResult<PyObject*> stack_fits(PyObject*, PyObject* args, PyObject* kwargs) {
    StackFitsArguments arguments = VANTU_TRY(convert_arguments(args, kwargs));
    VANTU_TRY(check_request(arguments));
    // Read now because the request, with its images, is moved into the engine call below.
    const std::size_t light_count = arguments.request.images.size();
    std::vector<FrameDispositionRecord> frames;
    CallbackErrorSlot slot;
    PythonCancelPoll interrupts(Py_None, slot);  // pending signals only
    // The callback writes to frames by reference, so the list is declared outside the lambda and
    // outlives the run.
    auto stacked = VANTU_TRY(run_with_callbacks(slot, [&] {
        return stacking::run_stack_fits(
            std::move(arguments.request),
            [&frames](std::filesystem::path source, const stacking::FrameOutcome& outcome) {
                frames.push_back(frame_disposition_from_outcome(std::move(source), outcome));
            },
            interrupts);
    }));
    // run_with_callbacks has already reported callback errors through VANTU_TRY; this one is the
    // engine's own failure.
    if (!stacked) return std::unexpected(stack_error_to_pyerr(stacked.error()));
    stacking::StackFitsSummary& summary = *stacked;
    // Must come before frames is moved into the result, or the caller would see the counts from
    // before the second judgement.
    count_rejudged_samples(frames, summary.rejudged);
    // Python's warning filters can turn a warning into an exception. The call then ends here
    // without a StackResult, although the engine has already finished its run.
    for (const std::string& warning : summary.warnings) VANTU_TRY(warn_user(warning));
    VANTU_TRY(warn_of_lights_set_aside(frames, light_count));
    return create_class_object<StackResultInstance>(
        stack_result_class(),
        StackResultRecord{std::move(summary.output), summary.accepted_frames, summary.rejected_frames, summary.width,
                          summary.height, summary.channels, std::move(summary.reference_light), std::move(frames),
                          summary.rejected_samples});
}

}  // namespace

FunctionDefinition& stack_fits_function() {
    static FunctionDefinition definition{&stack_fits_spec, {}, {}, keywords_method<stack_fits>()};
    return definition;
}

}  // namespace vantu::python
