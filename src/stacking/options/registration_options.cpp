#include "stacking/options/registration_options.hpp"

#include <cmath>

namespace vantu::stacking {
namespace {

bool positive_finite(double value) { return std::isfinite(value) && value > 0.0; }

}  // namespace

std::expected<void, StackError> validate_registration_options(const RegistrationOptions& options) {
    const bool valid = positive_finite(options.detection_sigma) && options.triangle_stars >= 3 &&
                       options.minimum_matches >= 3 && options.maximum_stars >= options.minimum_matches &&
                       options.maximum_candidates >= 1 && positive_finite(options.descriptor_tolerance) &&
                       std::isfinite(options.scale_tolerance) && options.scale_tolerance >= 0.0 &&
                       options.scale_tolerance < 1.0 && positive_finite(options.match_tolerance_pixels) &&
                       positive_finite(options.maximum_drift_pixels) &&
                       std::isfinite(options.maximum_drift_fraction) && options.maximum_drift_fraction >= 0.0 &&
                       options.maximum_drift_fraction <= 1.0;
    if (!valid) return std::unexpected(StackError::registration("invalid registration options"));
    return {};
}

}  // namespace vantu::stacking
