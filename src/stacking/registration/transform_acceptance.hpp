#pragma once

// The per-frame limits on a star registration's transform: RMS, scale and rotation away from
// the normal or meridian-flipped orientation. A figure that is not a number fails its limit.

#include <optional>

#include "stacking/frame_rejection.hpp"
#include "stacking/options/stack_options.hpp"
#include "stacking/registration/frame_star_registration.hpp"

namespace vantu::stacking {

// The first limit the registration fails, or none.
std::optional<FrameRejection> transform_rejection(const StarRegistration& registration,
                                                  const FrameAcceptanceCriteria& acceptance);

// Degrees from the nearest of 0 and 180, for a rotation in radians.
double rotation_deviation_degrees(double rotation);

}  // namespace vantu::stacking
