#pragma once

// How frames are matched to the stack reference: star detection, triangle and translation
// hypotheses, match and drift limits, and the transform model fitted at the end.

#include <cstdint>
#include <expected>

#include "stacking/options/option_field_checks.hpp"
#include "stacking/stack_error.hpp"

namespace vantu::stacking {

enum class RegistrationModel { Similarity, Affine, Quadratic };

struct RegistrationOptions {
    float detection_sigma = 4.0f;
    std::uint64_t maximum_stars = 200;
    std::uint64_t triangle_stars = 24;
    double descriptor_tolerance = 0.015;
    double scale_tolerance = 0.08;
    double match_tolerance_pixels = 2.5;
    double maximum_drift_pixels = 256.0;
    double maximum_drift_fraction = 0.15;
    std::uint64_t minimum_matches = 6;
    std::uint64_t maximum_candidates = 384;
    RegistrationModel model = RegistrationModel::Similarity;
};

// Nothing, or StackError::registration "invalid registration options: " and the first field
// refused, named by `name`.
std::expected<void, StackError> validate_registration_options(const RegistrationOptions& options,
                                                              OptionFieldNamer name = document_key);

}  // namespace vantu::stacking
