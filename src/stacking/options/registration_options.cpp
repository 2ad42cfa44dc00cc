/*
 * Checks the numeric registration options in a fixed order and reports the first one refused as a
 * registration error.
 */
#include "stacking/options/registration_options.hpp"

#include "stacking/options/option_field_checks.hpp"

namespace vantu::stacking {

std::expected<void, StackError> validate_registration_options(const RegistrationOptions& options,
                                                              OptionFieldNamer name) {
    using enum OptionField;
    using Interval = OptionFieldChecks::Interval;
    OptionFieldChecks checks(name);
    checks.positive(detection_sigma, options.detection_sigma);
    checks.at_least(triangle_stars, options.triangle_stars, 3);
    checks.at_least(minimum_matches, options.minimum_matches, 3);
    // minimum_matches is checked before it serves as a bound here, so with minimum_matches 2 and
    // maximum_stars 1 the message blames minimum_matches. With the default of 6, a maximum_stars
    // of 5 is refused.
    checks.at_least(maximum_stars, options.maximum_stars, options.minimum_matches, minimum_matches);
    checks.at_least(maximum_candidates, options.maximum_candidates, 1);
    checks.positive(descriptor_tolerance, options.descriptor_tolerance);
    // A tolerance of 0 is accepted but 1 is not, unlike the drift fraction below, where both ends
    // are allowed.
    checks.within(scale_tolerance, options.scale_tolerance, 0.0, 1.0, Interval::upper_open);
    checks.positive(match_tolerance_pixels, options.match_tolerance_pixels);
    checks.positive(maximum_drift_pixels, options.maximum_drift_pixels);
    checks.within(maximum_drift_fraction, options.maximum_drift_fraction, 0.0, 1.0, Interval::closed);
    if (auto refusal = checks.refusal("invalid registration options"))
        return std::unexpected(StackError::registration(std::move(*refusal)));
    return {};
}

}  // namespace vantu::stacking
