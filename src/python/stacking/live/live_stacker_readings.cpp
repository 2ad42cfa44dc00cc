/*
 * Reads results out of a live stack: a copy of its images, a depth reading, a verdict on its
 * calibration masters, and the final images that end its life. The reading methods take a shared
 * borrow and leave the stack as it is; finish takes the exclusive borrow and empties the optional,
 * after which the other methods here refuse the object. Heavy work runs with the interpreter lock
 * released, and the lock is held again before errors or result objects are made.
 */
#include "python/stacking/live/live_stacker_readings.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <utility>

#include "base/result.hpp"
#include "python/calibration/calibration_matching_classes.hpp"
#include "python/binding/converters.hpp"
#include "python/binding/interpreter_lock.hpp"
#include "python/stacking/live/live_stacker_class.hpp"
#include "python/binding/result_helpers.hpp"
#include "python/stacking/live/snr_sample_class.hpp"
#include "python/stacking/stack_error_conversion.hpp"
#include "python/stacking/live/stack_snapshot_class.hpp"
#include "python/stacking/output_target_check.hpp"
#include "stacking/live/calibration_compatibility.hpp"
#include "stacking/live/stack_depth.hpp"
#include "stacking/output/stack_output_files.hpp"

namespace vantu::python {
namespace {

using stacking::LiveStack;
using stacking::LiveStackImages;
using stacking::StackError;

constexpr Parameter finish_parameters[] = {{"output", "None"}};
constexpr ParameterSpec finish_spec{"finish", "LiveStacker", finish_parameters, Receiver::self};
constexpr Parameter compatible_parameters[] = {{"light"}, {"tolerances", "None"}};
constexpr ParameterSpec compatible_spec{"compatible_calibration", "LiveStacker", compatible_parameters,
                                        Receiver::self};

constexpr const char* measure_depth_doc =
    "Read how deep this stack is, without copying the accumulator.\n"
    "\n"
    "Returns ``None`` when the frame is too small or too little of it is\n"
    "covered to measure \u2014 an ordinary answer early in a build, not an error.\n"
    "Call it at the depths :func:`checkpoint_depths` names.";

constexpr const char* compatible_doc =
    "Which of the active masters a prospective light could accept, and why\n"
    "each refused master was set aside. The question to ask before pushing\n"
    "a frame in a mode that must warn rather than fail.\n"
    "\n"
    "Returns ``(kept, dropped)``: ``kept`` names the master kinds that are\n"
    "loaded and acceptable (``\"bias\"``, ``\"dark\"``, ``\"flat\"``); ``dropped``\n"
    "carries one human-readable reason per refused master, each naming the\n"
    "differing fields and both readings.";

// Common end of snapshot and both forms of finish, so all three return the same kind of object.
// Must be called with the interpreter lock held.
PyResult<PyObject*> snapshot_object(std::expected<LiveStackImages, StackError> images) {
    if (!images) return std::unexpected(stack_error_to_pyerr(images.error()));
    return create_class_object<StackSnapshotInstance>(stack_snapshot_class(), std::move(*images));
}

// The shared borrow is kept while the lock is released, so a push from another Python thread fails
// instead of changing the accumulator during the copy.
PyResult<PyObject*> snapshot(PyObject* self) {
    const SharedLiveStack held = VANTU_TRY(borrow_live_stacker(self));
    if (!held.value) return std::unexpected(finished_stack_error());
    auto images = [&] {
        ReleasedInterpreterLock unlocked;
        return stacking::snapshot_live_stack(*held.value);
    }();
    return snapshot_object(std::move(images));
}

PyResult<PyObject*> measure_depth(PyObject* self) {
    const SharedLiveStack held = VANTU_TRY(borrow_live_stacker(self));
    if (!held.value) return std::unexpected(finished_stack_error());
    auto reading = [&] {
        ReleasedInterpreterLock unlocked;
        return stacking::measure_stack_depth(*held.value);
    }();
    // An empty reading means that the depth cannot be measured yet, so it becomes None and not an
    // exception.
    if (!reading) return Py_NewRef(Py_None);
    return create_class_object<SnrSampleInstance>(snr_sample_class(), std::move(*reading));
}

// The final images made by the snapshot rule and written with their counts; the stack is
// untouched, so a failed write loses nothing.
std::expected<LiveStackImages, StackError> write_final_images(const LiveStack& stack,
                                                              const std::filesystem::path& output) {
    LiveStackImages images = VANTU_TRY(stacking::snapshot_live_stack(stack));
    // Written before the images are returned, so the caller learns of success only once the file
    // is complete. The header cards come from the stack's reference, another reason the stack must
    // still be whole at this point.
    VANTU_TRY(stacking::write_stack_fits_with_counts(output, images.mean, images.accepted_frames,
                                                     images.rejected_frames, stack.reference_headers));
    return images;
}

// Ends the stack in one of two ways. Without an output the accumulators are consumed directly;
// with one the images are copied and written first, and the stack is given up only after the write
// succeeded.
PyResult<PyObject*> finish(PyObject* self, PyObject* args, PyObject* kwargs) {
    const BoundArguments bound = VANTU_TRY(bind_arguments(finish_spec, args, kwargs));
    ExclusiveLiveStack held = VANTU_TRY(borrow_live_stacker_mut(self));
    const std::optional<std::filesystem::path> output = VANTU_TRY(bound.get_optional("output", to_path));
    if (!held.value) return std::unexpected(finished_stack_error());
    if (!output) {
        // Moving the content out leaves the optional still holding a moved-from stack, so the
        // reset on the next line is what marks the object as finished. Both happen before the
        // images are made, so the object counts as finished even if that step fails.
        LiveStack stack = std::move(*held.value);
        held.value.reset();
        auto images = [&] {
            ReleasedInterpreterLock unlocked;
            return stacking::finish_live_accumulators(std::move(stack));
        }();
        return snapshot_object(std::move(images));
    }
    // Checked before any image is computed, with the stack's own inputs listed as protected, so
    // that the output cannot replace a file the stack was built from.
    VANTU_TRY(check_stack_output_target("output", *output, stacking::StackOutputKind::stack,
                                        {stacking::list_stack_inputs(*held.value),
                                         stacking::ProtectedInputs::Role::stack_inputs}));
    auto images = [&] {
        ReleasedInterpreterLock unlocked;
        auto written = write_final_images(*held.value, *output);
        // A failed write leaves the stack in place, so finish can be called again, for example
        // with another path. Until this reset the stack and the copied images are in memory
        // together.
        if (written) held.value.reset();
        return written;
    }();
    return snapshot_object(std::move(images));
}

// Only judges the masters already loaded against the given light's signature; the stack is not
// changed. The interpreter lock stays held, since no pixels are processed here.
PyResult<PyObject*> compatible_calibration(PyObject* self, PyObject* args, PyObject* kwargs) {
    const BoundArguments bound = VANTU_TRY(bind_arguments(compatible_spec, args, kwargs));
    const SharedLiveStack held = VANTU_TRY(borrow_live_stacker(self));
    const calibration::FrameSignature light = VANTU_TRY(bound.get("light", frame_signature_argument));
    // Omitted tolerances fall back to a default-constructed MatchTolerances.
    const calibration::MatchTolerances tolerances =
        VANTU_TRY(bound.get_optional("tolerances", match_tolerances_argument)).value_or(calibration::MatchTolerances{});
    if (!held.value) return std::unexpected(finished_stack_error());
    const stacking::CalibrationCompatibility judged =
        stacking::judge_calibration_compatibility(held.value->calibration, light, tolerances);
    // Held in a PyRef so that it is released if making the second list fails; the tuple then takes
    // over both references.
    PyRef kept = PyRef::steal(VANTU_TRY(strings_to_pylist(judged.kept)));
    PyObject* dropped = VANTU_TRY(strings_to_pylist(judged.dropped));
    return checked_new(Py_BuildValue("(NN)", kept.release(), dropped));
}

}  // namespace

// Methods with arguments take their name from their spec. The two without arguments have no spec,
// so they pass nullptr and give the name in the second field.
std::vector<MethodDefinition> live_stacker_reading_methods() {
    return {
        {&compatible_spec, {}, compatible_doc, keywords_method<compatible_calibration>()},
        {nullptr, "measure_depth", measure_depth_doc, &no_arguments_entry<measure_depth>},
        {nullptr, "snapshot", "Copy the current accumulator into an immutable Python snapshot.",
         &no_arguments_entry<snapshot>},
        {&finish_spec, {}, "Consume the accumulator, optionally write a linear FITS file, and return its arrays.",
         keywords_method<finish>()},
    };
}

}  // namespace vantu::python
