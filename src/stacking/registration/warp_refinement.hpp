#pragma once

// The affine or quadratic refinement of a similarity registration: refinement star pairs,
// then warp fits with median-based outlier rejection. Every way out without a warp leaves
// the similarity registration standing.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/star.hpp"
#include "stacking/registration/polynomial_warp_fit.hpp"
#include "stacking/registration/reference_star_model.hpp"
#include "stacking/resampling/similarity_transform.hpp"

namespace vantu::stacking {

// For each frame star in order, the nearest refinement star within 2 pixels of its position
// under the similarity; a reference star may appear in several pairs.
std::vector<RefinementPair> collect_refinement_pairs(const SimilarityTransform& similarity,
                                                     std::span<const core::Star> frame_stars,
                                                     const ReferenceStarModel& model);

struct RefinedWarp {
    PolynomialWarp warp;
    std::uint64_t matched_stars;
    double rms_pixels;  // of the retained pairs under the warp, in frame pixels
};

// None when too few pairs survive or a fit fails on the way.
std::optional<RefinedWarp> refine_polynomial_warp(std::uint8_t order, std::vector<RefinementPair> pairs,
                                                  const ReferenceStarModel& model);

}  // namespace vantu::stacking
