#pragma once

// The candidate transforms of one frame, scored against one best: first pure translations
// voted by star pairs within the drift limit, then similarities of matched triangles.

#include <cstdint>
#include <optional>
#include <span>

#include "core/star.hpp"
#include "stacking/registration/reference_star_model.hpp"
#include "stacking/registration/star_matching.hpp"

namespace vantu::stacking {

struct HypothesisSearch {
    std::optional<BestHypothesis> best;  // with at least minimum_matches matches, or none
    // Every translation that drew a vote (the best of them are scored) and every triangle
    // similarity scored: the wrong transforms a chance match could have come from.
    std::uint64_t transforms_tried = 0;
};

HypothesisSearch best_registration_hypothesis(const ReferenceStarModel& model,
                                              std::span<const core::Star> source_stars);

}  // namespace vantu::stacking
