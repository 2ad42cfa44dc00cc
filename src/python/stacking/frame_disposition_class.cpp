/*
 * Turns the engine's outcome for one pushed frame into a flat record and shows that record to
 * Python. The conversion follows one of two paths, rejection or admission, and leaves the other
 * path's fields empty. On the Python side the object is read-only: attributes read the fields, the
 * repr gives a short summary suited to the path taken, and the truth value tells whether the frame
 * was accepted.
 */
#include "python/stacking/frame_disposition_class.hpp"

#include <utility>

#include "base/float_text.hpp"
#include "base/quoted_text.hpp"
#include "python/binding/attributes.hpp"

namespace vantu::python {
namespace {

// 180 divided by pi: a rotation of 0.01 radians is reported as about 0.573 degrees.
constexpr double degrees_per_radian = 57.29577951308232;

using I = FrameDispositionInstance;
using R = FrameDispositionRecord;

PyResult<PyObject*> frame_disposition_repr(PyObject* self) {
    const R& r = reinterpret_cast<I*>(self)->value;
    // The fallback values keep the repr from failing on an empty optional. The residual is shown
    // to three decimals, so 0.41267 prints as 0.413.
    if (r.accepted)
        return to_python("FrameDisposition(accepted=True, matched_stars=" +
                         std::to_string(r.matched_stars.value_or(0)) + ", rms_pixels=" + base::format_fixed(r.registration_rms_pixels.value_or(0.0), 3) + ")");
    return to_python("FrameDisposition(accepted=False, reason=" +
                     base::debug_text(r.reason.value_or("unknown rejection")) + ")");
}

// Lets a script test the object directly in an if statement; without this slot every instance
// would count as true.
PyResult<int> frame_disposition_truth(PyObject* self) { return reinterpret_cast<I*>(self)->value.accepted ? 1 : 0; }

// Python calls this through a C slot, where no C++ exception may escape. The slot's convention is
// 1 for true, 0 for false and -1 with an exception set.
int truth_entry(PyObject* self) noexcept {
    return guard_integer<int>([self] { return frame_disposition_truth(self); });
}

}  // namespace

FrameDispositionRecord frame_disposition_from_outcome(std::optional<std::filesystem::path> source,
                                                      const stacking::FrameOutcome& outcome) {
    FrameDispositionRecord record;
    // Set before the branch so that a rejected frame keeps its path too.
    record.source = std::move(source);
    if (const auto* rejection = std::get_if<stacking::FrameRejection>(&outcome)) {
        record.reason = rejection->display();
        // Leaves accepted at false and the figures empty.
        return record;
    }
    // std::get throws if the variant holds something else, so a further kind of outcome would need
    // its own branch above.
    const auto& f = std::get<stacking::AdmittedFrameFigures>(outcome);
    record.accepted = true;
    record.matched_stars = f.matched_stars;
    record.registration_rms_pixels = f.rms_pixels;
    record.registration_drift_pixels = f.drift_pixels;
    record.scale = f.similarity.scale;
    record.rotation_degrees = f.similarity.rotation * degrees_per_radian;
    record.translation_x = f.similarity.translation_x;
    record.translation_y = f.similarity.translation_y;
    record.normalization_mean_gain = f.mean_gain;
    record.normalization_mean_offset = f.mean_offset;
    record.overlap_fraction = f.overlap_fraction;
    record.integrated_fraction = f.integrated_fraction;
    record.accepted_samples = f.accepted_samples;
    record.rejected_samples = f.rejected_samples;
    return record;
}

ClassDefinition& frame_disposition_class() {
    // The optional fields read as None when empty, so a script should check accepted before doing
    // arithmetic on the figures.
    static ClassDefinition definition = read_only_class<I>(
        "FrameDisposition", {},
        {field_getter<I, &R::source>("source"),
         field_getter<I, &R::accepted>("accepted"),
         field_getter<I, &R::reason>("reason"),
         field_getter<I, &R::matched_stars>("matched_stars"),
         field_getter<I, &R::registration_rms_pixels>("registration_rms_pixels"),
         field_getter<I, &R::registration_drift_pixels>("registration_drift_pixels"),
         field_getter<I, &R::scale>("scale"),
         field_getter<I, &R::rotation_degrees>("rotation_degrees"),
         field_getter<I, &R::translation_x>("translation_x"),
         field_getter<I, &R::translation_y>("translation_y"),
         field_getter<I, &R::normalization_mean_gain>("normalization_mean_gain"),
         field_getter<I, &R::normalization_mean_offset>("normalization_mean_offset"),
         field_getter<I, &R::overlap_fraction>("overlap_fraction"),
         field_getter<I, &R::integrated_fraction>("integrated_fraction"),
         field_getter<I, &R::accepted_samples>("accepted_samples"),
         field_getter<I, &R::rejected_samples>("rejected_samples")},
        {{Py_tp_repr, reinterpret_cast<void*>(&unary_entry<frame_disposition_repr>)},
               {Py_nb_bool, reinterpret_cast<void*>(&truth_entry)}});
    return definition;
}

}  // namespace vantu::python
