/*
 * Exposes the record of a finished stacking call to Python as StackResult. stack_result_class
 * builds the class definition once, with a getter for each field of the record, and puts
 * stack_result_repr in the type's repr slot. The getters and the repr read the value held inside
 * the instance.
 */
#include "python/stacking/stack_result_class.hpp"

#include <string>

#include "base/path_display.hpp"
#include "base/quoted_text.hpp"
#include "python/binding/attributes.hpp"

namespace vantu::python {
namespace {

using I = StackResultInstance;
using R = StackResultRecord;

PyResult<PyObject*> stack_result_repr(PyObject* self) {
    const R& r = reinterpret_cast<I*>(self)->value;
    // Shape is printed as width x height x channels, so a record of 6000, 4000 and 3 shows
    // shape=6000x4000x3. The frame list, the reference light and the rejected sample count are
    // left out of the text.
    return to_python("StackResult(output=" + base::debug_text(base::display_path(r.output)) +
                     ", accepted_frames=" + std::to_string(r.accepted_frames) +
                     ", rejected_frames=" + std::to_string(r.rejected_frames) + ", shape=" + std::to_string(r.width) +
                     "x" + std::to_string(r.height) + "x" + std::to_string(r.channels) + ")");
}

}  // namespace

ClassDefinition& stack_result_class() {
    // The static is built on the first call and returned by reference on later ones. `frames` uses
    // record_getter, which also names the instance type and definition function of its element
    // class.
    static ClassDefinition definition = read_only_class<I>(
        "StackResult", {},
        {field_getter<I, &R::output>("output"),
         field_getter<I, &R::accepted_frames>("accepted_frames"),
         field_getter<I, &R::rejected_frames>("rejected_frames"),
         field_getter<I, &R::width>("width"),
         field_getter<I, &R::height>("height"),
         field_getter<I, &R::channels>("channels"),
         field_getter<I, &R::reference_light>(
             "reference_light",
             "The light that set normalization: the stack's reference frame, or\n"
             "with a reference image, the channel reference."),
         record_getter<I, &R::frames, FrameDispositionInstance, frame_disposition_class>("frames"),
         field_getter<I, &R::rejected_samples>(
             "rejected_samples",
             "Samples the rejection refused over every light, the reference frame\n"
             "included; each pushed frame's share is its disposition's rejected_samples.")},
        {{Py_tp_repr, reinterpret_cast<void*>(&unary_entry<stack_result_repr>)}});
    return definition;
}

}  // namespace vantu::python
