#pragma once

// The candidate transforms of one frame, scored against one best: first pure translations
// voted by star pairs within the drift limit, then similarities of matched triangles.

#include <optional>
#include <span>

#include "core/star.hpp"
#include "stacking/registration/reference_star_model.hpp"
#include "stacking/registration/star_matching.hpp"

namespace vantu::stacking {

// The best hypothesis with at least minimum_matches matches, or none.
std::optional<BestHypothesis> best_registration_hypothesis(const ReferenceStarModel& model,
                                                           std::span<const core::Star> source_stars);

}  // namespace vantu::stacking
