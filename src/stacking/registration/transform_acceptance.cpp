/*
 * Judges a registration by its residual, then its scale, then its rotation, and reports the first
 * failure with the measured value and its limit.
 */
#include "stacking/registration/transform_acceptance.hpp"

#include <algorithm>
#include <cmath>

namespace vantu::stacking {
namespace {

constexpr double degrees_per_radian = 57.29577951308232;

// A NaN on either side makes the inner comparison false, so it counts as exceeding.
bool exceeds(double value, double limit) { return !(value <= limit); }

}  // namespace

double rotation_deviation_degrees(double rotation) {
    double r = std::fmod(rotation * degrees_per_radian, 180.0);
    // fmod keeps the sign of its argument, so negative angles are lifted by a half turn: -2
    // degrees becomes 178 and yields 2, while 179 yields 1.
    if (r < 0.0) r += 180.0;
    return std::min(r, 180.0 - r);
}

std::optional<FrameRejection> transform_rejection(const StarRegistration& registration,
                                                  const FrameAcceptanceCriteria& acceptance) {
    if (exceeds(registration.rms_pixels, acceptance.maximum_registration_rms_pixels))
        return FrameRejection::registration_rms(registration.rms_pixels, acceptance.maximum_registration_rms_pixels);
    const double scale_deviation = std::fabs(registration.similarity.scale - 1.0);
    if (exceeds(scale_deviation, acceptance.maximum_scale_deviation))
        return FrameRejection::scale_deviation(scale_deviation, acceptance.maximum_scale_deviation);
    const double rotation_deviation = rotation_deviation_degrees(registration.similarity.rotation);
    if (exceeds(rotation_deviation, acceptance.maximum_rotation_degrees))
        return FrameRejection::rotation_deviation(rotation_deviation, acceptance.maximum_rotation_degrees);
    return std::nullopt;
}

}  // namespace vantu::stacking
