#include "stacking/options/stack_options_validation.hpp"

#include <cmath>

#include "base/result.hpp"

namespace vantu::stacking {
namespace {

bool positive_finite(double value) { return std::isfinite(value) && value > 0.0; }

bool finite_fraction(double value) { return std::isfinite(value) && value >= 0.0 && value <= 1.0; }

bool weighting_valid(const FrameWeighting& weighting) {
    if (weighting.kind != WeightingKind::InverseNoiseVariance) return true;
    return std::isfinite(weighting.minimum_weight) && std::isfinite(weighting.maximum_weight) &&
           weighting.maximum_weight >= 1.0f && weighting.minimum_weight <= 1.0f && weighting.minimum_weight > 0.0f;
}

bool normalization_valid(const NormalizationMode& normalization) {
    const bool local =
        normalization.kind == NormalizationKind::Local || normalization.kind == NormalizationKind::LocalBackground;
    return !local || normalization.tile_size >= 16;
}

bool rejection_valid(const RejectionMode& rejection) {
    if (rejection.kind != RejectionKind::DeltaSigma) return true;
    const DeltaSigmaOptions& d = rejection.delta_sigma;
    return positive_finite(d.low_sigma) && positive_finite(d.high_sigma) && d.warmup_samples >= 2 &&
           positive_finite(d.minimum_sigma);
}

bool cosmetic_valid(const std::optional<ImpulseFilterOptions>& cosmetic) {
    return !cosmetic || (positive_finite(cosmetic->low_sigma) && positive_finite(cosmetic->high_sigma));
}

bool acceptance_valid(const FrameAcceptanceCriteria& a) {
    return positive_finite(a.maximum_registration_rms_pixels) && std::isfinite(a.maximum_scale_deviation) &&
           a.maximum_scale_deviation >= 0.0 && a.maximum_scale_deviation < 1.0 &&
           std::isfinite(a.maximum_rotation_degrees) && a.maximum_rotation_degrees >= 0.0 &&
           a.maximum_rotation_degrees <= 180.0 && finite_fraction(a.minimum_overlap_fraction) &&
           positive_finite(a.minimum_normalization_gain) && std::isfinite(a.maximum_normalization_gain) &&
           a.maximum_normalization_gain >= a.minimum_normalization_gain &&
           finite_fraction(a.minimum_integrated_fraction);
}

}  // namespace

std::expected<void, StackError> validate_stack_options(const StackOptions& options) {
    VANTU_TRY(validate_registration_options(options.registration));
    VANTU_RETURN_IF(!weighting_valid(options.weighting),
                    StackError::stacking("frame weight bounds must be finite with 0 < minimum <= 1 <= maximum"));
    VANTU_RETURN_IF(!normalization_valid(options.normalization),
                    StackError::stacking("local normalization tile size must be at least 16 pixels"));
    VANTU_RETURN_IF(!rejection_valid(options.rejection), StackError::stacking("invalid delta-sigma options"));
    VANTU_RETURN_IF(!cosmetic_valid(options.cosmetic),
                    StackError::stacking("cosmetic filter sigmas must be positive finite numbers"));
    VANTU_RETURN_IF(!acceptance_valid(options.acceptance), StackError::stacking("invalid frame acceptance criteria"));
    return {};
}

}  // namespace vantu::stacking
