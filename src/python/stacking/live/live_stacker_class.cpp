/*
 * Assembles the Python class around one live stack: constructor, methods gathered from several
 * groups, getters and repr. An instance holds an optional stack, empty once the stack is finished,
 * and a borrow state. The borrow helpers return the stack together with the claim on it, so the
 * claim lasts as long as the returned object. A successful borrow does not mean there is still a
 * stack, so the user of one must test for the empty case.
 */
#include "python/stacking/live/live_stacker_class.hpp"

#include <string>
#include <utility>
#include <vector>

#include "python/binding/attributes.hpp"
#include "python/stacking/live/live_stacker_context.hpp"
#include "python/stacking/live/live_stacker_frames.hpp"
#include "python/stacking/live/live_stacker_opening.hpp"
#include "python/stacking/live/live_stacker_readings.hpp"
#include "python/stacking/live/live_stacker_reintegration.hpp"
#include "python/binding/user_warning.hpp"

namespace vantu::python {
namespace {

using I = LiveStackerInstance;
using Value = std::optional<stacking::LiveStack>;

// Gives the getters below one place to turn the empty state into an error. The pointer leads into
// the instance's own optional, so it must not be kept after that value is emptied or replaced.
PyResult<const stacking::LiveStack*> live(const Value& value) {
    if (!value) return std::unexpected(finished_stack_error());
    return &*value;
}

// Raises once the stack is finished instead of giving the last count, as do the next two getters.
PyResult<PyObject*> read_accepted_frames(const Value& value) {
    return to_python(VANTU_TRY(live(value))->accepted_frames);
}
PyResult<PyObject*> read_rejected_frames(const Value& value) {
    return to_python(VANTU_TRY(live(value))->rejected_frames);
}
PyResult<PyObject*> read_reference_integrated(const Value& value) {
    return to_python(VANTU_TRY(live(value))->reference_integrated);
}

PyResult<PyObject*> live_stacker_repr(PyObject* self) {
    // Kept until the text is complete, so the stack stays claimed while it is read. If the claim
    // is refused, the repr itself fails with that error.
    const SharedLiveStack held = VANTU_TRY(borrow_live_stacker(self));
    // Unlike the getters, the repr accepts a finished stack, so one can still be printed.
    if (!held.value) return to_python(std::string_view("LiveStacker(finished=True)"));
    const stacking::LiveStack& stack = *held.value;
    return to_python("LiveStacker(shape=" + std::to_string(stack.reference.width()) + "x" +
                     std::to_string(stack.reference.height()) + "x" + std::to_string(stack.reference.channels()) +
                     ", accepted_frames=" + std::to_string(stack.accepted_frames) +
                     ", rejected_frames=" + std::to_string(stack.rejected_frames) + ")");
}

// Openers first, then the context files, then pushes, then the entries that read or finish
// the stack.
std::vector<MethodDefinition> live_stacker_methods() {
    std::vector<MethodDefinition> methods = live_stacker_openers();
    // Elements of a braced list are const, so each group is copied, not moved, into the result.
    // This happens once, while the static class definition is built.
    for (auto& group : {live_stacker_context_methods(), live_stacker_push_methods(), live_stacker_reading_methods(),
                        live_stacker_reintegration_methods()})
        methods.insert(methods.end(), group.begin(), group.end());
    return methods;
}

}  // namespace

PendingPythonError finished_stack_error() { return PendingPythonError(ErrorKind::runtime, finished_stack_text); }

PyResult<SharedLiveStack> borrow_live_stacker(PyObject* self) {
    auto* instance = reinterpret_cast<I*>(self);
    SharedBorrow borrow = VANTU_TRY(SharedBorrow::take(instance->borrow));
    // The claim is moved into the result and ends when the caller drops it, not when this function
    // returns.
    return SharedLiveStack{std::move(borrow), instance->value};
}

PyResult<ExclusiveLiveStack> borrow_live_stacker_mut(PyObject* self) {
    auto* instance = reinterpret_cast<I*>(self);
    ExclusiveBorrow borrow = VANTU_TRY(ExclusiveBorrow::take(instance->borrow));
    // The value may already be empty here as well, so callers must test it before use.
    return ExclusiveLiveStack{std::move(borrow), instance->value};
}

PyResult<PyObject*> new_live_stacker_object(stacking::LiveStack stack) {
    // The optional is filled from the start, so a new object begins unfinished.
    return create_class_object<I>(live_stacker_class(), Value(std::move(stack)));
}

PyResult<void> show_stack_warnings(stacking::LiveStack& stack) {
    // warn_user can fail, for example when Python's filters turn warnings into errors; the loop
    // then stops and that error is returned.
    for (const std::string& warning : stacking::take_stack_warnings(stack)) VANTU_TRY(warn_user(warning));
    return {};
}

ClassDefinition& live_stacker_class() {
    // Both Python's constructor and new_live_stacker_object make instances from this one
    // definition.
    static ClassDefinition definition{
        .name = "LiveStacker",
        .doc_text = {},
        .constructor = &live_stacker_constructor_spec(),
        .construct = &live_stacker_constructor_entry,
        .instance_size = sizeof(I),
        .deallocate = &deallocate_instance<I>,
        .special_slots = {{Py_tp_repr, reinterpret_cast<void*>(&unary_entry<live_stacker_repr>)}},
        .methods = live_stacker_methods(),
        .getters = {computed_getter<I, read_accepted_frames>("accepted_frames"),
                    computed_getter<I, read_rejected_frames>("rejected_frames"),
                    computed_getter<I, read_reference_integrated>(
                        "reference_integrated",
                        "False for a stack aligned to a separate reference image, which starts\n"
                        "with no accepted frames.")},
    };
    return definition;
}

}  // namespace vantu::python
