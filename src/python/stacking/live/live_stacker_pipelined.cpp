/*
 * Pushes a list of FITS files into a live stack in one call and returns a tuple of per-file
 * dispositions and a summary report. The exclusive borrow is held throughout, and the work runs
 * under a poll for pending signals. A failure of one file becomes a disposition with a reason,
 * while a failure of the whole run is raised as an error. Python result objects are built only
 * after the run has ended and its warnings have been shown.
 */
#include "python/stacking/live/live_stacker_pipelined.hpp"

#include <expected>
#include <filesystem>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "python/binding/callback_error_slot.hpp"
#include "python/binding/converters.hpp"
#include "python/binding/entry_guard.hpp"
#include "python/stacking/frame_disposition_class.hpp"
#include "python/stacking/live/live_stacker_class.hpp"
#include "python/stacking/live/pipeline_report_class.hpp"
#include "python/binding/progress_bridges.hpp"
#include "python/binding/result_helpers.hpp"
#include "python/stacking/stack_error_conversion.hpp"
#include "stacking/pipelined/pipelined_push.hpp"

namespace vantu::python {
namespace {

using stacking::PipelinedPush;
using stacking::StackError;

constexpr Parameter pipelined_parameters[] = {
    {"paths"}, {"workers", "None"}, {"max_in_flight_bytes", "None"}, {"normalized_full_scale", "None"}};
constexpr ParameterSpec pipelined_spec{"push_fits_pipelined", "LiveStacker", pipelined_parameters, Receiver::self};

// A file without an outcome is turned into a record instead of an exception: it keeps its path and
// the error text as the reason, and the other fields stay at their defaults.
FrameDispositionRecord disposition_record(stacking::PathDisposition disposition) {
    if (disposition.outcome) return frame_disposition_from_outcome(std::move(disposition.path), *disposition.outcome);
    FrameDispositionRecord failed;
    failed.source = std::move(disposition.path);
    failed.reason = disposition.outcome.error().display();
    return failed;
}

// Keeps the order of the dispositions as delivered. Each finished object sits in a PyRef, so a
// failure halfway releases those already made.
PyResult<PyObject*> push_result_objects(PipelinedPush pushed) {
    std::vector<PyRef> dispositions;
    dispositions.reserve(pushed.dispositions.size());
    for (stacking::PathDisposition& disposition : pushed.dispositions)
        dispositions.push_back(PyRef::steal(VANTU_TRY(create_class_object<FrameDispositionInstance>(
            frame_disposition_class(), disposition_record(std::move(disposition))))));
    PyRef list = PyRef::steal(VANTU_TRY(objects_to_pylist(std::move(dispositions))));
    const stacking::PipelineReport& r = pushed.report;
    PyObject* report = VANTU_TRY(create_class_object<PipelineReportInstance>(
        pipeline_report_class(), PipelineReportRecord{r.integrated, r.rejected, r.failed}));
    return checked_new(Py_BuildValue("(NN)", list.release(), report));
}

PyResult<PyObject*> push_fits_pipelined(PyObject* self, PyObject* args, PyObject* kwargs) {
    const BoundArguments bound = VANTU_TRY(bind_arguments(pipelined_spec, args, kwargs));
    ExclusiveLiveStack held = VANTU_TRY(borrow_live_stacker_mut(self));
    const std::vector<std::filesystem::path> paths = VANTU_TRY(bound.get("paths", to_path_list));
    stacking::PipelineSettings settings;
    settings.workers = VANTU_TRY(bound.get_optional("workers", to_u64));
    // An omitted limit keeps the default that PipelineSettings already holds; omitted workers and
    // full scale stay empty instead.
    settings.max_in_flight_bytes =
        VANTU_TRY(bound.get_optional("max_in_flight_bytes", to_u64)).value_or(settings.max_in_flight_bytes);
    settings.normalized_full_scale = VANTU_TRY(bound.get_optional("normalized_full_scale", to_f32));
    // Declared before the poll that refers to it, so it is destroyed after the poll.
    CallbackErrorSlot slot;
    PythonCancelPoll interrupts(Py_None, slot);  // pending signals only
    auto pushed = VANTU_TRY(run_with_callbacks(slot, [&]() -> std::expected<PipelinedPush, StackError> {
        // A finished stack is reported as a StackError, so it goes through the same conversion
        // below as every other failure of the run.
        if (!held.value) return std::unexpected(StackError::stacking(finished_stack_text));
        return stacking::push_paths_pipelined(*held.value, paths, settings, interrupts);
    }));
    if (!pushed) return std::unexpected(stack_error_to_pyerr(pushed.error()));
    // The stack is certain to be present here, since an empty one has already returned through the
    // error above. The frames are in the stack by now, so a failure to show a warning does not
    // undo the push.
    VANTU_TRY(show_stack_warnings(*held.value));
    return push_result_objects(std::move(*pushed));
}

}  // namespace

// Handed out singly so that live_stacker_push_methods can place it among the other push entries.
MethodDefinition live_stacker_pipelined_push_method() {
    return {&pipelined_spec, {}, {}, keywords_method<push_fits_pipelined>()};
}

}  // namespace vantu::python
