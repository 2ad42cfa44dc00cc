#pragma once

// Whether a registration matched far more stars than chance gives. Under a wrong transform
// each source star that lands on the reference still finds a reference star within the match
// radius, with the chance that the reference stars' density gives; the search kept the best
// of every transform it tried. On small frames with many stars a dozen chance matches are
// common, so the match count limit alone lets unrelated fields in.

#include <cstdint>
#include <optional>
#include <span>

#include "core/star.hpp"
#include "stacking/registration/reference_star_model.hpp"
#include "stacking/resampling/similarity_transform.hpp"
#include "stacking/stack_error.hpp"

namespace vantu::stacking {

// StackError::registration "match not significant: …" when the false-alarm probability of
// `matched` pairs under `similarity` is not below the plate solver's rate, else none.
std::optional<StackError> chance_registration_refusal(const ReferenceStarModel& model,
                                                      const SimilarityTransform& similarity,
                                                      std::span<const core::Star> source_stars, std::uint64_t matched,
                                                      std::uint64_t transforms_tried);

}  // namespace vantu::stacking
