/*
 * Shows Python which light became a stack's channel reference, through a read-only class whose
 * attributes read the record's fields directly and whose repr condenses them to one line.
 */
#include "python/stacking/live/channel_reference_selection_class.hpp"

#include "base/path_display.hpp"
#include "base/quoted_text.hpp"
#include "python/binding/attributes.hpp"

namespace vantu::python {
namespace {

using I = ChannelReferenceSelectionInstance;
using R = ChannelReferenceSelectionRecord;

PyResult<PyObject*> channel_reference_selection_repr(PyObject* self) {
    const R& r = reinterpret_cast<I*>(self)->value;
    // The skipped list appears only as its length, so two skipped lights print as skipped=2; their
    // paths and reasons are in the attribute. The index counts from the start of the list the
    // caller gave.
    return to_python("ChannelReferenceSelection(index=" + std::to_string(r.index) +
                     ", path=" + base::debug_text(base::display_path(r.path)) +
                     ", skipped=" + std::to_string(r.skipped.size()) + ")");
}

}  // namespace

ClassDefinition& channel_reference_selection_class() {
    static ClassDefinition definition = read_only_class<I>(
        "ChannelReferenceSelection",
        "The channel reference\n:meth:`LiveStacker.open_fits_with_reference_image_candidates` used.",
        {field_getter<I, &R::index>("index", "Its index in the list given."),
         field_getter<I, &R::path>("path", "Its path."),
         field_getter<I, &R::skipped>("skipped",
                                      "``(index, path, reason)`` for each earlier light that did not align.")},
        {{Py_tp_repr, reinterpret_cast<void*>(&unary_entry<channel_reference_selection_repr>)}});
    return definition;
}

}  // namespace vantu::python
