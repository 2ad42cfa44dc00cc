/*
 * Exposes a PipelineReportRecord to Python as a read-only class: the getters read the three
 * counters straight from the record inside the instance, and the repr prints the same three.
 */
#include "python/stacking/live/pipeline_report_class.hpp"

#include <string>

#include "python/binding/attributes.hpp"

namespace vantu::python {
namespace {

using I = PipelineReportInstance;
using R = PipelineReportRecord;

PyResult<PyObject*> pipeline_report_repr(PyObject* self) {
    const R& r = reinterpret_cast<I*>(self)->value;
    return to_python("PipelineReport(integrated=" + std::to_string(r.integrated) + ", rejected=" +
                     std::to_string(r.rejected) + ", failed=" + std::to_string(r.failed) + ")");
}

}  // namespace

ClassDefinition& pipeline_report_class() {
    // Built on the first call and shared by later ones, so the returned reference stays valid and
    // names one and the same class definition.
    static ClassDefinition definition = read_only_class<I>(
        "PipelineReport", "What one pipelined run did.",
        {field_getter<I, &R::integrated>("integrated", "Frames the accumulator took."),
         field_getter<I, &R::rejected>("rejected", "Frames an admission gate turned away."),
         field_getter<I, &R::failed>("failed", "Paths that could not be read, or repeated one already stacked.")},
        {{Py_tp_repr, reinterpret_cast<void*>(&unary_entry<pipeline_report_repr>)}});
    return definition;
}

}  // namespace vantu::python
