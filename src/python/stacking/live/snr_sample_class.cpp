/*
 * Exposes one depth reading to Python as a read-only class. Five attributes come straight from the
 * reading, while snr is worked out at each access. The repr calls the same function as that
 * getter, so the two cannot disagree.
 */
#include "python/stacking/live/snr_sample_class.hpp"

#include <string>

#include "base/float_text.hpp"
#include "python/binding/attributes.hpp"

namespace vantu::python {
namespace {

using I = SnrSampleInstance;
using R = stacking::DepthReading;

// A signal of 12 over a noise of 0.5 gives 24. Zero noise gives 0.0 instead of a division by zero,
// and so does a NaN noise, since the comparison is then false.
double snr_of(const R& r) { return r.noise > 0.0 ? r.signal / r.noise : 0.0; }

PyResult<PyObject*> read_snr(const R& r) { return to_python(snr_of(r)); }

PyResult<PyObject*> snr_sample_repr(PyObject* self) {
    const R& r = reinterpret_cast<I*>(self)->value;
    // The ratio uses the unrounded values, so it may not match the printed ones: a noise of
    // 0.00004 and a signal of 0.002 print as 0.0000 and 0.0020, yet snr prints as 50.00.
    return to_python("SnrSample(frames=" + std::to_string(r.frames) + ", noise=" + base::format_fixed(r.noise, 4) +
                     ", signal=" + base::format_fixed(r.signal, 4) + ", snr=" + base::format_fixed(snr_of(r), 2) +
                     ")");
}

}  // namespace

ClassDefinition& snr_sample_class() {
    static ClassDefinition definition = read_only_class<I>(
        "SnrSample",
        "One reading of an accumulator, in the stack's own units. Only ratios\n"
        "between readings of the same stack mean anything.",
        {field_getter<I, &R::frames>("frames", "Frames the accumulator had taken when this was measured."),
         field_getter<I, &R::noise>("noise",
                                    "Pixel-scale noise of the integration, averaged across channels."),
         field_getter<I, &R::background>("background", "Median sample, averaged across channels."),
         field_getter<I, &R::signal>("signal",
                                     "How far the brightest one percent sits above the background."),
         field_getter<I, &R::channel_noise>(
             "channel_noise", "Per-channel noise: one entry for mono, three for a debayered stack."),
         computed_getter<I, read_snr>(
             "snr",
             "This reading's signal against its own noise.\n"
             "\n"
             "Correct for one depth. To compare depths, divide one signal \u2014 normally\n"
             "the deepest measured one \u2014 by each depth's noise instead. The\n"
             "brightest-percent statistic is itself lifted by noise where a stack is\n"
             "shallow, so reading each depth against its own signal flatters the\n"
             "early frames.")},
        {{Py_tp_repr, reinterpret_cast<void*>(&unary_entry<snr_sample_repr>)}});
    return definition;
}

}  // namespace vantu::python
