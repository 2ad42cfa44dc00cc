/*
 * Checks a whole stack options record and turns the first broken rule into a StackError.
 * Registration is delegated to its own validator; each other part has a helper that runs its
 * fields through an OptionFieldChecks and gives back either a message or nothing. Settings that
 * the chosen mode leaves unused are not checked. The caller's field namer is handed to every
 * helper, so that messages use the caller's names for the fields.
 */
#include "stacking/options/stack_options_validation.hpp"

#include <optional>
#include <string>
#include <utility>

#include "base/result.hpp"

namespace vantu::stacking {
namespace {

using enum OptionField;
using Interval = OptionFieldChecks::Interval;

// The interval for the minimum excludes 0 and includes 1, and the maximum starts at 1. Bounds of
// 0.2 and 3 pass; a minimum of 0 or a maximum of 0.9 is refused.
std::optional<std::string> weighting_refusal(const FrameWeighting& weighting, OptionFieldNamer name) {
    OptionFieldChecks checks(name);
    if (weighting.kind == WeightingKind::InverseNoiseVariance) {
        checks.within(minimum_weight, weighting.minimum_weight, 0.0, 1.0, Interval::lower_open);
        checks.finite_at_least(maximum_weight, weighting.maximum_weight, 1.0);
    }
    return checks.refusal("frame weight bounds must be finite with 0 < minimum <= 1 <= maximum");
}

// A tile size of 16 passes and 15 is refused, but only under the two local modes; elsewhere even 0
// goes through.
std::optional<std::string> normalization_refusal(const NormalizationMode& normalization, OptionFieldNamer name) {
    OptionFieldChecks checks(name);
    if (normalization.kind == NormalizationKind::Local || normalization.kind == NormalizationKind::LocalBackground)
        checks.at_least(tile_size, normalization.tile_size, 16);
    return checks.refusal("local normalization tile size must be at least 16 pixels");
}

std::optional<std::string> rejection_refusal(const RejectionMode& rejection, OptionFieldNamer name) {
    OptionFieldChecks checks(name);
    if (rejection.kind == RejectionKind::DeltaSigma) {
        const DeltaSigmaOptions& d = rejection.delta_sigma;
        checks.positive(low_sigma, d.low_sigma);
        checks.positive(high_sigma, d.high_sigma);
        checks.at_least(warmup_samples, d.warmup_samples, 2);
        checks.positive(minimum_sigma, d.minimum_sigma);
    }
    return checks.refusal("invalid delta-sigma options");
}

// An absent filter makes no checks and so gives no refusal.
std::optional<std::string> cosmetic_refusal(const std::optional<ImpulseFilterOptions>& cosmetic,
                                            OptionFieldNamer name) {
    OptionFieldChecks checks(name);
    if (cosmetic) {
        checks.positive(cosmetic_low_sigma, cosmetic->low_sigma);
        checks.positive(cosmetic_high_sigma, cosmetic->high_sigma);
    }
    return checks.refusal("cosmetic filter sigmas must be positive finite numbers");
}

std::optional<std::string> acceptance_refusal(const FrameAcceptanceCriteria& a, OptionFieldNamer name) {
    OptionFieldChecks checks(name);
    checks.positive(maximum_registration_rms_pixels, a.maximum_registration_rms_pixels);
    // The upper end is open here, so a deviation of 0 is accepted and 1 is not; the rotation and
    // the two fractions below accept both of their ends.
    checks.within(maximum_scale_deviation, a.maximum_scale_deviation, 0.0, 1.0, Interval::upper_open);
    checks.within(maximum_rotation_degrees, a.maximum_rotation_degrees, 0.0, 180.0, Interval::closed);
    checks.within(minimum_overlap_fraction, a.minimum_overlap_fraction, 0.0, 1.0, Interval::closed);
    checks.positive(minimum_normalization_gain, a.minimum_normalization_gain);
    // The lower limit is the minimum gain itself, so a minimum of 0.5 with a maximum of 0.4 is
    // refused. The extra argument tells the check which field that limit came from. The minimum is
    // checked first, so a bad minimum is the failure reported.
    checks.finite_at_least(maximum_normalization_gain, a.maximum_normalization_gain, a.minimum_normalization_gain,
                           minimum_normalization_gain);
    checks.within(minimum_integrated_fraction, a.minimum_integrated_fraction, 0.0, 1.0, Interval::closed);
    return checks.refusal("invalid frame acceptance criteria");
}

}  // namespace

std::expected<void, StackError> validate_stack_options(const StackOptions& options, OptionFieldNamer name) {
    VANTU_TRY(validate_registration_options(options.registration, name));
    // All five helpers run, left to right, before the loop starts; the loop only picks the first
    // refusal, so the order of this list decides which message the caller sees. Each element is
    // copied into the loop variable because list elements are const, and the message is moved out
    // of that copy.
    for (auto refusal : {weighting_refusal(options.weighting, name), normalization_refusal(options.normalization, name),
                         rejection_refusal(options.rejection, name), cosmetic_refusal(options.cosmetic, name),
                         acceptance_refusal(options.acceptance, name)})
        if (refusal) return std::unexpected(StackError::stacking(std::move(*refusal)));
    return {};
}

}  // namespace vantu::stacking
