/*
 * Provides two Python functions for use before a stack is built: one scores images and picks a
 * reference, the other lists the depths at which to measure. Each binds its arguments against a
 * parameter table, converts them, calls the stacking code and converts the answer. Only the
 * scoring call runs under a cancel poll and a callback error slot, so that a pending Python signal
 * can end it.
 */
#include "python/stacking/reference_planning_entries.hpp"

#include <cstdint>
#include <filesystem>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "python/binding/callback_error_slot.hpp"
#include "python/binding/converters.hpp"
#include "python/binding/parameters.hpp"
#include "python/binding/progress_bridges.hpp"
#include "python/stacking/reference_choice_classes.hpp"
#include "python/stacking/stack_error_conversion.hpp"
#include "python/binding/to_python.hpp"
#include "stacking/live/stack_depth.hpp"
#include "stacking/reference/reference_choice.hpp"

namespace vantu::python {
namespace {

// The "8" here is the default as text; the value used when the keyword is omitted is the 8 given
// to get_or in choose_reference. Change both together.
constexpr Parameter choose_reference_parameters[] = {{"images"}, keyword("concurrency", "8")};
constexpr ParameterSpec choose_reference_spec{"choose_reference", {}, choose_reference_parameters};
constexpr Parameter checkpoint_depths_parameters[] = {{"total"}};
constexpr ParameterSpec checkpoint_depths_spec{"checkpoint_depths", {}, checkpoint_depths_parameters};

constexpr const char* choose_reference_doc =
    "Score every image as a possible stack reference and choose one, as the\n"
    "reference choice \"auto\" of :func:`stack_fits` does: among the frames with\n"
    "nearly the best stars, the one with the flattest sky. The images are only\n"
    "read, at most ``concurrency`` at once.";

constexpr const char* checkpoint_depths_doc =
    "The depths at which a build of ``total`` frames should measure itself\n"
    "(:meth:`LiveStacker.measure_depth`): the doubling ladder and the full set.\n"
    "Doubling keeps the number of measurements logarithmic, so a stack of five\n"
    "hundred frames is interrupted nine times rather than five hundred, and the\n"
    "points spread evenly on a logarithmic axis.";

PyResult<PyObject*> choose_reference(PyObject*, PyObject* args, PyObject* kwargs) {
    const BoundArguments bound = VANTU_TRY(bind_arguments(choose_reference_spec, args, kwargs));
    std::vector<std::filesystem::path> images = VANTU_TRY(bound.get("images", to_path_list));
    const std::uint64_t concurrency = VANTU_TRY(bound.get_or("concurrency", to_u64, 8));
    // Checked before scoring, because the result is used to index into images and an empty list
    // has no element to choose.
    if (images.empty()) return py_error(ErrorKind::value, "choose_reference requires at least one image");
    CallbackErrorSlot slot;
    PythonCancelPoll interrupts(Py_None, slot);  // pending signals only
    // Two kinds of failure come back. VANTU_TRY returns early with an error from the callback
    // side, and what is left is the engine's own result, tested on the next line.
    auto scored = VANTU_TRY(run_with_callbacks(
        slot, [&] { return stacking::score_reference_candidates(images, concurrency, interrupts); }));
    if (!scored) return std::unexpected(stack_error_to_pyerr(scored.error()));
    // Braced initialisers run from left to right, and this relies on it: the ranking is computed
    // from the scores before the last initialiser moves them away. The chosen path can be moved
    // out of images because scoring has finished and the list is not used again.
    ReferenceChoiceRecord choice{scored->reference_index, std::move(images[scored->reference_index]),
                                 stacking::choose_reference_index(scored->scores), std::move(scored->scores)};
    return create_class_object<ReferenceChoiceInstance>(reference_choice_class(), std::move(choice));
}

PyResult<PyObject*> checkpoint_depths(PyObject*, PyObject* args, PyObject* kwargs) {
    const BoundArguments bound = VANTU_TRY(bind_arguments(checkpoint_depths_spec, args, kwargs));
    const std::uint64_t total = VANTU_TRY(bound.get("total", to_u64));
    return to_python(stacking::checkpoint_depths(total));
}

}  // namespace

// The static definition keeps its address across calls, so the reference returned stays valid for
// as long as the module uses it.
FunctionDefinition& checkpoint_depths_function() {
    static FunctionDefinition definition{&checkpoint_depths_spec, {}, checkpoint_depths_doc,
                                         keywords_method<checkpoint_depths>()};
    return definition;
}

FunctionDefinition& choose_reference_function() {
    static FunctionDefinition definition{&choose_reference_spec, {}, choose_reference_doc,
                                         keywords_method<choose_reference>()};
    return definition;
}

}  // namespace vantu::python
