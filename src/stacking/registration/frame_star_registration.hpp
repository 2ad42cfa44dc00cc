#pragma once

// A frame's transform onto the stack reference, from its stars alone: the best translation
// or triangle hypothesis, refined twice by least squares into a similarity and, for the
// affine and quadratic models, a polynomial warp.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "stacking/registration/reference_star_model.hpp"
#include "stacking/resampling/polynomial_warp.hpp"
#include "stacking/resampling/similarity_transform.hpp"
#include "stacking/stack_error.hpp"
#include "stacking/stack_image.hpp"

namespace vantu::stacking {

struct StarRegistration {
    std::optional<PolynomialWarp> warp;  // reference -> frame, when a refinement succeeded
    SimilarityTransform similarity;       // frame -> reference
    std::uint64_t matched_stars = 0;      // pairs behind the transform in use
    double rms_pixels = 0.0;              // of the transform in use
    double drift_pixels = 0.0;            // how far the similarity moves the reference centre
};

// The registration, or StackError::registration with the reason matching failed; `scratch`
// as for detect_registration_stars.
std::expected<StarRegistration, StackError> register_frame_stars(const ReferenceStarModel& model,
                                                                 const StackImage& frame,
                                                                 std::span<float> scratch = {});

}  // namespace vantu::stacking
