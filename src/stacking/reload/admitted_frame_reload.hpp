#pragma once

// An admitted frame read again from its source file for reintegration, calibrated exactly as
// it was when it was admitted; demosaicing and registration are the caller's.

#include <expected>
#include <filesystem>
#include <optional>

#include "platform/files/file_identity.hpp"
#include "stacking/calibration_masters/calibration_set.hpp"
#include "stacking/cfa_impulse_filter.hpp"
#include "stacking/frames/source_frame.hpp"
#include "stacking/stack_error.hpp"

namespace vantu::stacking {

// Where an admitted frame came from, as the admitted-frame ledger records it.
struct AdmittedFrameSource {
    std::filesystem::path path;
    // The upper end of the frame's sample range at admission, recorded when it started at 0.
    std::optional<float> full_scale;
    std::optional<platform::FileIdentity> identity;  // at admission
};

// No source is refused. A recorded identity must hold before the read and again after all
// work; a file declaring bounds (0, 1) is put back onto a recorded full scale; then the
// calibration set is checked and applied, and the impulse filter runs when given.
std::expected<SourceFrame, StackError> reload_admitted_frame(const std::optional<ImpulseFilterOptions>& cosmetic,
                                                             const std::optional<AdmittedFrameSource>& source,
                                                             const CalibrationSet& set);

}  // namespace vantu::stacking
