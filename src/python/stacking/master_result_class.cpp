/*
 * Exposes the report of a master build to Python as a read-only class. The attributes are plain
 * reads of the record's fields, with nothing computed, and the repr picks out four of them. The
 * class has no constructor, so instances come from C++ code such as build_master_entry.
 */
#include "python/stacking/master_result_class.hpp"

#include "base/path_display.hpp"
#include "base/quoted_text.hpp"
#include "python/binding/attributes.hpp"

namespace vantu::python {
namespace {

PyResult<PyObject*> master_result_repr(PyObject* self) {
    const MasterResultRecord& r = reinterpret_cast<MasterResultInstance*>(self)->value;
    // Kind and path go through debug_text, while the counts are printed as plain numbers. The path
    // is turned into display text first.
    return to_python("MasterResult(kind=" + base::debug_text(r.kind) + ", output=" +
                     base::debug_text(base::display_path(r.output)) + ", input_frames=" +
                     std::to_string(r.input_frames) + ", rejected_samples=" + std::to_string(r.rejected_samples) + ")");
}

}  // namespace

ClassDefinition& master_result_class() {
    using I = MasterResultInstance;
    using R = MasterResultRecord;
    // The size and the deallocator must name the same instance type, because the record owns
    // strings and vectors that need destroying. Designated initializers have to follow the order
    // in which ClassDefinition declares its members. A field added to the record stays hidden from
    // Python until it gets a getter here.
    static ClassDefinition definition{
        .name = "MasterResult",
        .doc_text = {},
        .constructor = nullptr,
        .construct = nullptr,
        .instance_size = sizeof(I),
        .deallocate = &deallocate_instance<I>,
        .special_slots = {{Py_tp_repr, reinterpret_cast<void*>(&unary_entry<master_result_repr>)}},
        .methods = {},
        .getters = {field_getter<I, &R::output>("output"), field_getter<I, &R::kind>("kind"),
                    field_getter<I, &R::width>("width"), field_getter<I, &R::height>("height"),
                    field_getter<I, &R::channels>("channels"), field_getter<I, &R::input_frames>("input_frames"),
                    field_getter<I, &R::accepted_samples>("accepted_samples"),
                    field_getter<I, &R::rejected_samples>("rejected_samples"),
                    field_getter<I, &R::fallback_pixels>("fallback_pixels"),
                    field_getter<I, &R::bias_subtracted>("bias_subtracted"),
                    field_getter<I, &R::dark_subtracted>("dark_subtracted"),
                    field_getter<I, &R::normalized>("normalized"),
                    field_getter<I, &R::exposure_seconds>("exposure_seconds"),
                    field_getter<I, &R::input_statistics>("input_statistics"),
                    field_getter<I, &R::rejected_inputs>("rejected_inputs")},
    };
    return definition;
}

}  // namespace vantu::python
