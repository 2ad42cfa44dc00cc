/*
 * Writes a live stack to a checkpoint file and makes a new LiveStacker from such a file. Both
 * methods bind their arguments and convert the path while the interpreter lock is held, release
 * the lock for the file work, and hold it again before a failure is turned into a Python error.
 * Saving reads the receiver's stack under a borrow; opening has no receiver and hands the loaded
 * stack to a fresh object.
 */
#include "python/stacking/live/live_stacker_context.hpp"

#include <expected>
#include <filesystem>
#include <utility>

#include "base/result.hpp"
#include "python/binding/converters.hpp"
#include "python/binding/interpreter_lock.hpp"
#include "python/stacking/live/live_stacker_class.hpp"
#include "python/stacking/output_target_check.hpp"
#include "python/stacking/stack_error_conversion.hpp"
#include "stacking/context/context_docstrings.hpp"
#include "stacking/context/context_file_writer.hpp"
#include "stacking/context/context_open.hpp"

namespace vantu::python {
namespace {

constexpr Parameter path_parameters[] = {{"path"}};
constexpr ParameterSpec save_context_spec{"save_context", "LiveStacker", path_parameters, Receiver::self};
constexpr ParameterSpec open_context_spec{"open_context", "LiveStacker", path_parameters};

// The shared borrow keeps the stack unchanged while the file is written without the lock.
PyResult<PyObject*> save_context(PyObject* self, PyObject* args, PyObject* kwargs) {
    const BoundArguments bound = VANTU_TRY(bind_arguments(save_context_spec, args, kwargs));
    // The borrow comes before the path conversion, so an overlapping call is refused first. A
    // finished stack is reported only once the path has converted.
    const SharedLiveStack held = VANTU_TRY(borrow_live_stacker(self));
    const std::filesystem::path path = VANTU_TRY(bound.get("path", to_path));
    if (!held.value) return std::unexpected(finished_stack_error());
    VANTU_TRY(check_output_location("path", path));
    auto saved = [&] {
        ReleasedInterpreterLock unlocked;
        return stacking::save_live_stack_context(*held.value, path);
    }();
    if (!saved) return std::unexpected(stack_error_to_pyerr(saved.error()));
    return Py_NewRef(Py_None);
}

// There is no receiver and so no borrow to take: the stack belongs to this call alone until
// new_live_stacker_object takes it over.
PyResult<PyObject*> open_context(PyObject*, PyObject* args, PyObject* kwargs) {
    const BoundArguments bound = VANTU_TRY(bind_arguments(open_context_spec, args, kwargs));
    const std::filesystem::path path = VANTU_TRY(bound.get("path", to_path));
    auto opened = [&] {
        ReleasedInterpreterLock unlocked;
        return stacking::open_live_stack_context(path);
    }();
    if (!opened) return std::unexpected(stack_error_to_pyerr(opened.error()));
    return new_live_stacker_object(std::move(*opened));
}

}  // namespace

std::vector<MethodDefinition> live_stacker_context_methods() {
    // The trailing true marks the static entry; save_context omits it because it needs a receiver.
    return {
        {&open_context_spec, {}, stacking::open_context_docstring, keywords_method<open_context>(), true},
        {&save_context_spec, {}, stacking::save_context_docstring, keywords_method<save_context>()},
    };
}

}  // namespace vantu::python
