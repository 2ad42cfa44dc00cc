#pragma once

// A light frame calibrated with the stack's masters: first the check that the masters may
// serve this light at all, then their application in place.

#include <expected>
#include <optional>

#include "stacking/calibration_masters/calibration_set.hpp"
#include "stacking/frames/source_frame.hpp"
#include "stacking/stack_error.hpp"

namespace vantu::stacking {

// The light's header against the masters' signatures: role, prior calibration, sensor,
// dark temperature, unscaled dark exposure, flat optics. An empty set passes unread.
std::expected<void, StackError> check_masters_for_light(const CalibrationSet& set, const SourceFrame& light);

// Bias subtracted, dark subtracted (scaled by the exposure ratio when the set allows it),
// flat divided. Every check runs before the first change, so a failure leaves the image as it was.
std::expected<void, StackError> apply_calibration_masters(const CalibrationSet& set, StackImage& image,
                                                          std::optional<double> exposure_seconds,
                                                          const BayerLayout& bayer);

}  // namespace vantu::stacking
