/*
 * Exposes the images of a live stack to Python as a read-only class. The sizes are taken from the
 * mean image, which also gives the two count maps their shape. Arrays are made when an attribute
 * is read, so the cost of a copy falls on the reader.
 */
#include "python/stacking/live/stack_snapshot_class.hpp"

#include <string>
#include <vector>

#include "python/binding/attributes.hpp"
#include "python/binding/image_arrays.hpp"

namespace vantu::python {
namespace {

using I = StackSnapshotInstance;
using R = stacking::LiveStackImages;

// The braces allow only a conversion to 64 bits that cannot lose a value; a narrowing one would
// not compile.
PyResult<PyObject*> read_width(const R& r) { return to_python(std::uint64_t{r.mean.width()}); }
PyResult<PyObject*> read_height(const R& r) { return to_python(std::uint64_t{r.mean.height()}); }
PyResult<PyObject*> read_channels(const R& r) { return to_python(std::uint64_t{r.mean.channels()}); }

// Reading the attribute twice makes two arrays, so Python code that uses it repeatedly should keep
// the first in a variable.
PyResult<PyObject*> read_image(const R& r) { return image_copy_to_ndarray(r.mean); }
PyResult<PyObject*> read_variance(const R& r) { return image_copy_to_ndarray(r.variance); }
PyResult<PyObject*> read_coverage(const R& r) {
    // The counts are handed over as a flat span and shaped by the mean image. The map must hold
    // one count per mean sample, for example 15000 for a 100 by 50 image with three channels.
    return counts_to_ndarray(r.coverage.span(), r.mean.width(), r.mean.height(), r.mean.channels());
}
PyResult<PyObject*> read_rejected_samples(const R& r) {
    return counts_to_ndarray(r.rejection.span(), r.mean.width(), r.mean.height(), r.mean.channels());
}

PyResult<PyObject*> stack_snapshot_repr(PyObject* self) {
    const R& r = reinterpret_cast<I*>(self)->value;
    // Sizes print as width, height, channels, while the arrays are indexed by row first: an RGB
    // stack 6000 wide and 4000 high shows 6000x4000x3, but its image has the shape (4000, 6000,
    // 3).
    return to_python("StackSnapshot(shape=" + std::to_string(r.mean.width()) + "x" + std::to_string(r.mean.height()) +
                     "x" + std::to_string(r.mean.channels()) + ", accepted_frames=" +
                     std::to_string(r.accepted_frames) + ", rejected_frames=" + std::to_string(r.rejected_frames) +
                     ")");
}

}  // namespace

ClassDefinition& stack_snapshot_class() {
    static ClassDefinition definition = read_only_class<I>(
        "StackSnapshot", {},
        {computed_getter<I, read_width>("width"), computed_getter<I, read_height>("height"),
         computed_getter<I, read_channels>("channels"),
         field_getter<I, &R::accepted_frames>("accepted_frames"),
         field_getter<I, &R::rejected_frames>("rejected_frames"),
         computed_getter<I, read_image>(
             "image", "Return a copy of the current linear mean as a 2D mono or HWC RGB array."),
         computed_getter<I, read_variance>("variance", "Return a copy of the per-sample variance."),
         computed_getter<I, read_coverage>("coverage", "Return a copy of the accepted-sample count map."),
         computed_getter<I, read_rejected_samples>("rejected_samples",
                                                   "Return a copy of the rejected-sample count map.")},
        {{Py_tp_repr, reinterpret_cast<void*>(&unary_entry<stack_snapshot_repr>)}});
    return definition;
}

}  // namespace vantu::python
