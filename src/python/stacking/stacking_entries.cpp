/*
 * Adds the stacking classes, functions and StackError to a Python module in one fixed sequence. A
 * step that fails inside VANTU_TRY ends the sequence and its error goes to the caller. Nothing
 * here removes what earlier steps added, so after a failure the module may hold part of the group.
 */
#include "python/stacking/stacking_entries.hpp"

#include "base/result.hpp"
#include "python/stacking/live/channel_reference_selection_class.hpp"
#include "python/stacking/drizzle_result_class.hpp"
#include "python/binding/exceptions.hpp"
#include "python/stacking/frame_disposition_class.hpp"
#include "python/stacking/live/live_stacker_class.hpp"
#include "python/stacking/master_entries.hpp"
#include "python/stacking/master_result_class.hpp"
#include "python/binding/module_additions.hpp"
#include "python/stacking/live/pipeline_report_class.hpp"
#include "python/stacking/reference_choice_classes.hpp"
#include "python/stacking/reference_planning_entries.hpp"
#include "python/stacking/live/snr_sample_class.hpp"
#include "python/stacking/stack_fits_entry.hpp"
#include "python/stacking/stack_result_class.hpp"
#include "python/stacking/live/stack_snapshot_class.hpp"
#include "python/stacking/stack_options_class.hpp"

namespace vantu::python {

PyResult<void> register_stacking(PyObject* module) {
    VANTU_TRY(add_class(module, stack_options_class()));
    VANTU_TRY(add_class(module, frame_disposition_class()));
    VANTU_TRY(add_class(module, pipeline_report_class()));
    VANTU_TRY(add_class(module, stack_result_class()));
    VANTU_TRY(add_class(module, reference_score_class()));
    VANTU_TRY(add_class(module, reference_choice_class()));
    VANTU_TRY(add_class(module, channel_reference_selection_class()));
    VANTU_TRY(add_class(module, stack_snapshot_class()));
    VANTU_TRY(add_class(module, snr_sample_class()));
    // A function stands between classes here, so the list is not sorted by kind; moving this line
    // changes the order in which names reach the module.
    VANTU_TRY(add_function(module, checkpoint_depths_function()));
    VANTU_TRY(add_class(module, live_stacker_class()));
    VANTU_TRY(add_class(module, drizzle_result_class()));
    VANTU_TRY(add_class(module, master_result_class()));
    // The last class has been added by now; what follows is functions, then the exception.
    VANTU_TRY(add_function(module, stack_fits_function()));
    VANTU_TRY(add_function(module, choose_reference_function()));
    VANTU_TRY(add_function(module, build_bias_function()));
    VANTU_TRY(add_function(module, build_dark_function()));
    VANTU_TRY(add_function(module, build_flat_function()));
    // The result of the final step is returned directly, so a failure to add StackError is
    // reported like the earlier ones.
    return add_exception(module, "StackError", stack_error_type());
}

}  // namespace vantu::python
