#pragma once

// Whether the master buffers of a calibration set fit each other and, when asked, the
// reference grid: what a checkpoint must hold before it is written and after it is read.

#include <optional>
#include <string>

#include "stacking/calibration_masters/calibration_set.hpp"
#include "stacking/frames/frame_metadata.hpp"

namespace vantu::stacking {

// None, or the first failure's text.
std::optional<std::string> validate_calibration_buffers(const FrameShape& reference_shape,
                                                        const CalibrationSet& calibration, bool against_reference);

}  // namespace vantu::stacking
