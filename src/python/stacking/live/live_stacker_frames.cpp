/*
 * Adds one frame to a live stack, either from a NumPy array or from a FITS file, and returns a
 * disposition object describing the outcome. Both paths hold the exclusive borrow from before
 * argument conversion until they return, so no other call can touch the stack in between. The
 * array path registers the pixels against the stack's reference and then integrates them; the file
 * path first refuses files the stack has already used, then reads and pushes the frame under a
 * poll for pending signals. Failures inside the stacking code travel as StackError and become
 * Python errors only in disposition_object.
 */
#include "python/stacking/live/live_stacker_frames.hpp"

#include <expected>
#include <filesystem>
#include <utility>

#include "base/path_display.hpp"
#include "base/result.hpp"
#include "python/binding/callback_error_slot.hpp"
#include "python/binding/converters.hpp"
#include "python/stacking/frame_disposition_class.hpp"
#include "python/binding/image_arrays.hpp"
#include "python/binding/interpreter_lock.hpp"
#include "python/stacking/live/live_stacker_class.hpp"
#include "python/stacking/live/live_stacker_pipelined.hpp"
#include "python/binding/progress_bridges.hpp"
#include "python/stacking/stack_error_conversion.hpp"
#include "stacking/frames/stack_frame_opening.hpp"
#include "stacking/path_identity.hpp"

namespace vantu::python {
namespace {

using stacking::FrameOutcome;
using stacking::LiveStack;
using stacking::StackError;

constexpr Parameter push_parameters[] = {{"image"}};
constexpr ParameterSpec push_spec{"push", "LiveStacker", push_parameters, Receiver::self};
constexpr Parameter push_fits_parameters[] = {{"path"}};
constexpr ParameterSpec push_fits_spec{"push_fits", "LiveStacker", push_fits_parameters, Receiver::self};

// Shared end of both push methods. It creates Python objects, so the interpreter lock must be
// held; the source is empty for a frame that came from an array.
PyResult<PyObject*> disposition_object(std::expected<FrameOutcome, StackError> outcome,
                                       std::optional<std::filesystem::path> source) {
    if (!outcome) return std::unexpected(stack_error_to_pyerr(outcome.error()));
    return create_class_object<FrameDispositionInstance>(frame_disposition_class(),
                                                         frame_disposition_from_outcome(std::move(source), *outcome));
}

// Runs without the interpreter lock, so a finished stack is reported as a plain StackError here
// instead of through finished_stack_error.
std::expected<FrameOutcome, StackError> push_pixels(std::optional<LiveStack>& held, stacking::StackImage image) {
    if (!held) return std::unexpected(StackError::stacking(finished_stack_text));
    LiveStack& stack = *held;
    // The new frame is measured against the stack's own reference image, stars, options and noise,
    // so these must stay unchanged until registration returns.
    const stacking::RegistrationReference reference{stack.reference, stack.reference_stars, stack.options,
                                                    stack.reference_noise};
    stacking::RegistrationOutcome registration =
        VANTU_TRY(stacking::register_frame(reference, std::move(image), stacking::BayerLayout{}, nullptr));
    return stacking::integrate_prepared_frame(
        stack, stacking::registration_outcome_record(std::move(registration), std::nullopt));
}

PyResult<PyObject*> push(PyObject* self, PyObject* args, PyObject* kwargs) {
    const BoundArguments bound = VANTU_TRY(bind_arguments(push_spec, args, kwargs));
    ExclusiveLiveStack held = VANTU_TRY(borrow_live_stacker_mut(self));
    F32ImageArray array = VANTU_TRY(bound.get("image", extract_f32_image_arg));
    stacking::StackImage image = VANTU_TRY(borrow_ndarray_image(std::move(array)));
    auto outcome = [&] {
        ReleasedInterpreterLock unlocked;
        return push_pixels(held.value, std::move(image));
    }();
    return disposition_object(std::move(outcome), std::nullopt);
}

// A path enters the stack's inputs only once the frame has an outcome, so a file that could
// not be read, or whose push was stopped, may be pushed again.
std::expected<FrameOutcome, StackError> push_file(LiveStack& stack, const std::filesystem::path& path,
                                                  base::CancelPoll& cancel) {
    // Checked first, so a stack that does not take raw frames is refused before its spare samples
    // are taken and the file is read.
    VANTU_TRY(stacking::require_raw_frame_input(stack));
    stacking::SourceFrame frame = VANTU_TRY(stacking::open_stack_frame_owned(path, stacking::take_spare_samples(stack)));
    // Reading can take long, so a stop that arrived meanwhile is honoured here, before the frame
    // is pushed.
    if (cancel.should_stop()) return std::unexpected(StackError::cancelled());
    FrameOutcome outcome = VANTU_TRY(stacking::push_raw_frame(stack, std::move(frame), &cancel));
    stacking::register_input_path(stack, path);
    return outcome;
}

PyResult<PyObject*> push_fits(PyObject* self, PyObject* args, PyObject* kwargs) {
    const BoundArguments bound = VANTU_TRY(bind_arguments(push_fits_spec, args, kwargs));
    ExclusiveLiveStack held = VANTU_TRY(borrow_live_stacker_mut(self));
    std::filesystem::path path = VANTU_TRY(bound.get("path", to_path));
    if (!held.value) return std::unexpected(finished_stack_error());
    LiveStack& stack = *held.value;
    // Compares file identity with every input recorded so far. The constructor records its
    // reference and masters there too, so pushing one of those again raises ValueError.
    for (const std::filesystem::path& used : stack.input_paths)
        if (stacking::same_file(path, used))
            return py_error(ErrorKind::value,
                            "FITS frame " + base::display_path(path) + " has already been used by this stack");
    CallbackErrorSlot slot;
    PythonCancelPoll interrupts(Py_None, slot);  // pending signals only
    // The result has two layers: VANTU_TRY returns errors raised by the callbacks, while the
    // StackError of the push itself stays in outcome for disposition_object.
    auto outcome = VANTU_TRY(run_with_callbacks(slot, [&] { return push_file(stack, path, interrupts); }));
    // Queued warnings are shown even when the push failed, before its error is converted.
    VANTU_TRY(show_stack_warnings(stack));
    return disposition_object(std::move(outcome), std::move(path));
}

}  // namespace

std::vector<MethodDefinition> live_stacker_push_methods() {
    return {
        {&push_fits_spec, {}, {}, keywords_method<push_fits>()},
        live_stacker_pipelined_push_method(),
        {&push_spec, {}, "Push an already linear, calibrated, and channel-compatible NumPy frame.",
         keywords_method<push>()},
    };
}

}  // namespace vantu::python
