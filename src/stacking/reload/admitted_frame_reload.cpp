#include "stacking/reload/admitted_frame_reload.hpp"

#include <cmath>
#include <string>
#include <utility>

#include "base/path_display.hpp"
#include "stacking/calibration_masters/light_calibration.hpp"
#include "stacking/frames/stack_frame_opening.hpp"

namespace vantu::stacking {
namespace {

std::expected<void, StackError> check_unchanged(const AdmittedFrameSource& source) {
    if (!source.identity || platform::read_file_identity(source.path) == source.identity) return {};
    return std::unexpected(
        StackError::stacking(base::display_path(source.path) + " changed since it was stacked; rebuild the stack"));
}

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
    if (!source) return std::unexpected(StackError::stacking("an admitted frame has no source file"));
    VANTU_TRY(check_unchanged(*source));
    SourceFrame frame = VANTU_TRY(open_stack_frame(source->path));
    restore_full_scale(frame, source->full_scale);
    VANTU_TRY(check_masters_for_light(set, frame));
    VANTU_TRY(apply_calibration_masters(set, frame.image, frame.exposure_seconds, frame.bayer));
    if (cosmetic) VANTU_TRY(filter_cfa_impulses(frame.image, frame.bayer.pattern, *cosmetic));
    VANTU_TRY(check_unchanged(*source));
    return frame;
}

}  // namespace vantu::stacking
