/*
 * Registers the stacking group on a Python module, one class, function or exception per step. The
 * order of the steps is the order in which the names are added, and the first error stops the run
 * and is passed on. Steps that already succeeded are not rolled back.
 */
#include "python/stacking_entries.hpp"

#include "base/result.hpp"
#include "python/channel_reference_selection_class.hpp"
#include "python/drizzle_result_class.hpp"
#include "python/exceptions.hpp"
#include "python/frame_disposition_class.hpp"
#include "python/live_stacker_class.hpp"
#include "python/master_entries.hpp"
#include "python/master_result_class.hpp"
#include "python/module_additions.hpp"
#include "python/pipeline_report_class.hpp"
#include "python/reference_choice_classes.hpp"
#include "python/reference_planning_entries.hpp"
#include "python/snr_sample_class.hpp"
#include "python/stack_fits_entry.hpp"
#include "python/stack_result_class.hpp"
#include "python/stack_snapshot_class.hpp"
#include "python/stack_options_class.hpp"

namespace vantu::python {

// The definitions come from accessor functions and are passed on straight away; this function
// keeps no state of its own.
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
    // checkpoint_depths is added ahead of the live stacker class, not with the other functions
    // below.
    VANTU_TRY(add_function(module, checkpoint_depths_function()));
    VANTU_TRY(add_class(module, live_stacker_class()));
    VANTU_TRY(add_class(module, drizzle_result_class()));
    VANTU_TRY(add_class(module, master_result_class()));
    // Functions are added from here on, with the four that build masters or choose a reference
    // after stack_fits.
    VANTU_TRY(add_function(module, stack_fits_function()));
    VANTU_TRY(add_function(module, choose_reference_function()));
    VANTU_TRY(add_function(module, build_bias_function()));
    VANTU_TRY(add_function(module, build_dark_function()));
    VANTU_TRY(add_function(module, build_flat_function()));
    // No VANTU_TRY is needed on the last step, since its result is already the one to return.
    return add_exception(module, "StackError", stack_error_type());
}

}  // namespace vantu::python
