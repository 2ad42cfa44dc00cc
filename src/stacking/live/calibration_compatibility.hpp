#pragma once

// Which masters of a calibration set a prospective light could use, judged on signatures
// alone: nothing is read or calibrated. A push applies its own, stricter checks.

#include <string>
#include <vector>

#include "calibration/frame_signature.hpp"
#include "calibration/match_tolerances.hpp"
#include "stacking/calibration_masters/calibration_set.hpp"

namespace vantu::stacking {

struct CalibrationCompatibility {
    std::vector<std::string> kept;     // "bias", "dark", "flat" among the loaded masters
    std::vector<std::string> dropped;  // one reason per refused master, in the same order
};

// A master without a signature is kept untested; one that is not loaded is in neither list.
CalibrationCompatibility judge_calibration_compatibility(const CalibrationSet& set,
                                                         const calibration::FrameSignature& light,
                                                         const calibration::MatchTolerances& tolerances);

}  // namespace vantu::stacking
