/*
 * Binds three LiveStacker methods to the stacking engine: one asks it to keep admitted frames in
 * scratch files, the other two integrate those frames again. An entry binds its Python arguments,
 * borrows the stack, converts and checks the values, runs the engine, and turns a StackError into
 * a Python exception. Retaining changes the stack and so takes the exclusive borrow, while
 * reintegrating takes the shared one and builds new result objects. Retention only affects frames
 * admitted after the call, so it has to come before the frames are pushed.
 */
#include "python/stacking/live/live_stacker_reintegration.hpp"

#include <cmath>
#include <expected>
#include <filesystem>
#include <optional>
#include <utility>

#include "base/result.hpp"
#include "python/binding/callback_error_slot.hpp"
#include "python/binding/converters.hpp"
#include "python/binding/interpreter_lock.hpp"
#include "python/stacking/live/live_stacker_class.hpp"
#include "python/binding/progress_bridges.hpp"
#include "python/stacking/stack_error_conversion.hpp"
#include "python/stacking/drizzle_result_class.hpp"
#include "python/binding/py_ref.hpp"
#include "python/stacking/live/stack_snapshot_class.hpp"
#include "stacking/replay/drizzled_reintegration.hpp"
#include "stacking/replay/frame_retention.hpp"
#include "stacking/replay/reintegration.hpp"

namespace vantu::python {
namespace {

using stacking::StackError;

constexpr Parameter retain_parameters[] = {keyword("scratch_directory", "None")};
constexpr ParameterSpec retain_spec{"retain_frames_for_reintegration", "LiveStacker", retain_parameters,
                                    Receiver::self};
// The default texts here are repeated as numbers in reintegration_request, so a changed default
// must be changed in both places.
constexpr Parameter reintegrate_parameters[] = {
    keyword("sigma_low", "3.0"),
    keyword("sigma_high", "3.0"),
    keyword("scratch_directory", "None"),
};
constexpr ParameterSpec reintegrate_spec{"reintegrate", "LiveStacker", reintegrate_parameters, Receiver::self};

// The last three parameters carry the same names as in reintegrate_parameters because
// reintegration_request looks them up by name for both entries.
constexpr Parameter reintegrate_drizzled_parameters[] = {
    keyword("scale", "1"),
    keyword("drop_shrink", "None"),
    keyword("sigma_low", "3.0"),
    keyword("sigma_high", "3.0"),
    keyword("scratch_directory", "None"),
};
constexpr ParameterSpec reintegrate_drizzled_spec{"reintegrate_drizzled", "LiveStacker",
                                                  reintegrate_drizzled_parameters, Receiver::self};

constexpr const char* retain_doc =
    "Keep each frame admitted from now on in a scratch file, registered but\n"
    "not normalized, so :meth:`reintegrate` and :meth:`reintegrate_drizzled`\n"
    "read it back instead of calibrating, demosaicing and resampling the\n"
    "frame's source again; the result is the same either way. Call it\n"
    "before pushing frames. The files take about four bytes per output\n"
    "sample per admitted frame, a sixteenth more under local background\n"
    "normalization, in a new directory inside ``scratch_directory`` (the\n"
    "system temporary directory by default) that is removed when the\n"
    "stacker is finished or freed. A stack that integrates Bayer photosites\n"
    "keeps each frame's photosites. A stack that cannot be reintegrated\n"
    "keeps nothing.";

constexpr const char* reintegrate_doc =
    "Integrate every admitted frame again with three-pass, leave-one-out\n"
    "rejection, which removes trails in the reference and warm-up frames\n"
    "that online rejection cannot revisit. Each frame is reread from its\n"
    "source file, unless :meth:`retain_frames_for_reintegration` kept it;\n"
    "prepared frames wait in ``scratch_directory`` (the system temporary\n"
    "directory by default) between passes. The live stack is left as it\n"
    "was.";

constexpr const char* reintegrate_drizzled_doc =
    "Do what :meth:`reintegrate` does and also drizzle every admitted frame\n"
    "onto a grid ``scale`` (1 to 4) times finer than the reference, leaving\n"
    "out each pixel the integration rejected. Frames with a Bayer pattern\n"
    "drop each photosite into the channel of its own colour.\n"
    "``drop_shrink`` is the side of each drop in source pixels: 0.9 for\n"
    "monochrome and 1.0 for Bayer frames by default. Returns the\n"
    "reintegrated stack and the drizzled one, as a :class:`StackSnapshot`\n"
    "and a :class:`DrizzleResult`.";

PyResult<PyObject*> retain_frames_for_reintegration(PyObject* self, PyObject* args, PyObject* kwargs) {
    const BoundArguments bound = VANTU_TRY(bind_arguments(retain_spec, args, kwargs));
    // The borrow comes before the folder is converted, so a stack that cannot be borrowed is
    // reported ahead of a bad scratch_directory.
    const ExclusiveLiveStack held = VANTU_TRY(borrow_live_stacker_mut(self));
    const std::optional<std::filesystem::path> scratch = VANTU_TRY(bound.get_optional("scratch_directory", to_folder_path));
    // The lambda bounds the time without the interpreter lock. The lock is back once it returns,
    // before the error conversion and Py_NewRef below, which need it.
    auto retained = [&]() -> std::expected<void, StackError> {
        ReleasedInterpreterLock unlocked;
        // The stack is empty once the stacker is finished. The refusal is a plain StackError here
        // and becomes a Python error only after the lock is held again.
        if (!held.value) return std::unexpected(StackError::stacking(finished_stack_text));
        return stacking::retain_frames_for_reintegration(*held.value, scratch);
    }();
    if (!retained) return std::unexpected(stack_error_to_pyerr(retained.error()));
    return Py_NewRef(Py_None);
}

// The arguments both reintegrations share, converted in signature order.
PyResult<stacking::ReintegrationRequest> reintegration_request(const BoundArguments& bound) {
    stacking::ReintegrationRequest request;
    // Conversion only; the range of the sigmas is left to check_reintegration. With sigma_low=-1
    // and an unusable scratch_directory, the folder is therefore the error the caller sees.
    request.sigma_low = VANTU_TRY(bound.get_or("sigma_low", to_f32, 3.0f));
    request.sigma_high = VANTU_TRY(bound.get_or("sigma_high", to_f32, 3.0f));
    request.scratch_directory = VANTU_TRY(bound.get_optional("scratch_directory", to_folder_path));
    return request;
}

// After the receiver is borrowed and the arguments converted: refused when finished, then the
// sigmas checked, each positive and finite once in single precision.
PyResult<void> check_reintegration(const SharedLiveStack& held, const stacking::ReintegrationRequest& request) {
    // Both callers dereference held.value afterwards, so this test must pass before the engine
    // runs.
    if (!held.value) return std::unexpected(finished_stack_error());
    // The check sees the value already narrowed to float: 1e-50 is above zero as a double but
    // becomes 0 in single precision, so it is refused.
    VANTU_TRY(checked_argument("sigma_low", request.sigma_low, positive));
    VANTU_TRY(checked_argument("sigma_high", request.sigma_high, positive));
    return {};
}

// The shared borrow stays in scope until the function returns, so the stack remains borrowed for
// as long as the engine reads it.
PyResult<PyObject*> reintegrate(PyObject* self, PyObject* args, PyObject* kwargs) {
    const BoundArguments bound = VANTU_TRY(bind_arguments(reintegrate_spec, args, kwargs));
    const SharedLiveStack held = VANTU_TRY(borrow_live_stacker(self));
    stacking::ReintegrationRequest request = VANTU_TRY(reintegration_request(bound));
    VANTU_TRY(check_reintegration(held, request));
    // The slot is declared before the poll that refers to it, so it is also destroyed after it.
    CallbackErrorSlot slot;
    PythonCancelPoll interrupts(Py_None, slot);  // pending signals only
    // The request keeps a pointer to a local object, which is enough because the engine call ends
    // within this function.
    request.cancel = &interrupts;
    // Two layers of failure come back. VANTU_TRY takes off the Python error, and images still
    // holds the engine's own expected, tested on the next line.
    auto images = VANTU_TRY(run_with_callbacks(slot, [&] { return stacking::reintegrate_live_stack(*held.value, request); }));
    if (!images) return std::unexpected(stack_error_to_pyerr(images.error()));
    return create_class_object<StackSnapshotInstance>(stack_snapshot_class(), std::move(*images));
}

// Runs the same steps as reintegrate with the drizzle options added. Conversions come first, in
// signature order, then the finished test, the sigmas, drop_shrink, and last the options as a
// whole.
PyResult<PyObject*> reintegrate_drizzled(PyObject* self, PyObject* args, PyObject* kwargs) {
    const BoundArguments bound = VANTU_TRY(bind_arguments(reintegrate_drizzled_spec, args, kwargs));
    const SharedLiveStack held = VANTU_TRY(borrow_live_stacker(self));
    stacking::DrizzleOptions drizzle;
    // Converted but not yet checked for range; check_drizzle_options judges it below.
    drizzle.scale = VANTU_TRY(bound.get_or("scale", to_u32, 1u));
    const auto shrink = VANTU_TRY(bound.get_optional("drop_shrink", to_f64));
    stacking::ReintegrationRequest request = VANTU_TRY(reintegration_request(bound));
    VANTU_TRY(check_reintegration(held, request));
    // Without a drop_shrink the field keeps whatever DrizzleOptions starts with, so the default is
    // the engine's to choose and not this binding's.
    if (shrink)
        drizzle.drop_shrink = static_cast<float>(VANTU_TRY(checked_argument("drop_shrink", *shrink, any_finite)));
    // Runs before the engine starts, so a bad option costs no integration work.
    if (auto checked = stacking::check_drizzle_options(drizzle); !checked)
        return py_error(ErrorKind::value, checked.error().display());
    CallbackErrorSlot slot;
    PythonCancelPoll interrupts(Py_None, slot);  // pending signals only
    request.cancel = &interrupts;
    auto results = VANTU_TRY(run_with_callbacks(
        slot, [&] { return stacking::reintegrate_drizzled_live_stack(*held.value, request, drizzle); }));
    if (!results) return std::unexpected(stack_error_to_pyerr(results.error()));
    // Each new object is owned by a PyRef, so the snapshot is released if creating the drizzle
    // result or the tuple fails.
    PyRef snapshot = PyRef::steal(VANTU_TRY(
        create_class_object<StackSnapshotInstance>(stack_snapshot_class(), std::move(results->stack))));
    PyRef drizzled = PyRef::steal(
        VANTU_TRY(create_class_object<DrizzleResultInstance>(drizzle_result_class(), std::move(results->drizzle))));
    // PyTuple_Pack takes its own references to both objects. The PyRefs drop theirs on return,
    // which leaves the tuple as the owner.
    PyObject* pair = PyTuple_Pack(2, snapshot.get(), drizzled.get());
    // A null tuple means Python has already set an exception, which is fetched and returned as the
    // error.
    if (pair == nullptr) return fetched_py_error();
    return pair;
}

}  // namespace

// The definitions store the addresses of the specs, which works because the specs are namespace
// constants that last as long as the program.
std::vector<MethodDefinition> live_stacker_reintegration_methods() {
    return {
        {&retain_spec, {}, retain_doc, keywords_method<retain_frames_for_reintegration>()},
        {&reintegrate_spec, {}, reintegrate_doc, keywords_method<reintegrate>()},
        {&reintegrate_drizzled_spec, {}, reintegrate_drizzled_doc, keywords_method<reintegrate_drizzled>()},
    };
}

}  // namespace vantu::python
