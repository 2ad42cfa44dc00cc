/*
 * Reads a source file again and repeats the calibration steps on its samples. The order matters:
 * scale is restored before the masters are applied, and the impulse filter sees calibrated data.
 */
#include "stacking/reload/admitted_frame_reload.hpp"

#include <cmath>
#include <string>
#include <utility>

#include "stacking/calibration_masters/light_calibration.hpp"
#include "stacking/frames/stack_frame_opening.hpp"
#include "stacking/reload/source_file_check.hpp"

namespace vantu::stacking {
namespace {

// Multiplies unit-range samples back up: with a full scale of 65535, 0.5 becomes 32767.5. The
// bounds change with the samples so that both describe the same range.
void restore_full_scale(SourceFrame& frame, std::optional<float> full_scale) {
    constexpr std::pair<double, double> unit_range = {0.0, 1.0};
    if (!full_scale || frame.declared_bounds != unit_range || !std::isfinite(*full_scale) || !(*full_scale > 0)) return;
    for (float& sample : frame.image.samples()) sample *= *full_scale;
    frame.declared_bounds = std::pair<double, double>(0.0, *full_scale);
}

}  // namespace

std::expected<SourceFrame, StackError> reload_admitted_frame(const std::optional<ImpulseFilterOptions>& cosmetic,
                                                             const std::optional<AdmittedFrameSource>& source,
                                                             const CalibrationSet& set) {
    // Also rejects an absent source, which is what permits the dereferences below.
    VANTU_TRY(check_source_file_unchanged(source));
    SourceFrame frame = VANTU_TRY(open_stack_frame(source->path));
    restore_full_scale(frame, source->full_scale);
    VANTU_TRY(check_masters_for_light(set, frame));
    VANTU_TRY(apply_calibration_masters(set, frame.image, frame.exposure_seconds, frame.bayer));
    if (cosmetic) VANTU_TRY(filter_cfa_impulses(frame.image, frame.bayer.pattern, *cosmetic));
    // The file may have been replaced while it was being read, so a second mismatch discards the
    // finished frame.
    VANTU_TRY(check_source_file_unchanged(source));
    return frame;
}

}  // namespace vantu::stacking
