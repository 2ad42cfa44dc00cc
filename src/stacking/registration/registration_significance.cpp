/*
 * Tests whether a match count could be luck. It counts the frame stars that the similarity puts on
 * the reference, derives the density of reference stars, and passes both on with the number of
 * transforms tried to get a false-alarm probability.
 */
#include "stacking/registration/registration_significance.hpp"

#include <algorithm>
#include <string>

#include "core/solve/match_significance.hpp"
#include "stacking/registration/similarity_fit.hpp"

namespace vantu::stacking {

std::optional<StackError> chance_registration_refusal(const ReferenceStarModel& model,
                                                      const SimilarityTransform& similarity,
                                                      std::span<const core::Star> source_stars, std::uint64_t matched,
                                                      std::uint64_t transforms_tried) {
    const double width = double(model.reference_width), height = double(model.reference_height);
    const SimilarityCoefficients moved(similarity);
    std::uint64_t landing = 0;
    for (const core::Star& star : source_stars) {
        const PixelPoint point = moved.apply(star.x, star.y);
        if (point.x >= 0.0 && point.x <= width && point.y >= 0.0 && point.y <= height) ++landing;
    }
    // A match may lie up to the radius outside the reference.
    const std::uint64_t tried = std::max(landing, matched);
    // Stars per square pixel: 200 stars on a 1000 x 1000 reference give 0.0002.
    const double density = double(model.stars.size()) / (width * height);
    // The number of transforms is raised to at least one, so the search counts as a trial even
    // when none was recorded.
    const core::ChanceMatches chance = core::chance_of_matching(
        matched, tried, density, model.options.match_tolerance_pixels, double(std::max<std::uint64_t>(transforms_tried, 1)));
    // A NaN probability fails this comparison and is refused.
    if (chance.false_alarm < core::false_alarm_rate) return std::nullopt;
    return StackError::registration("match not significant: " + core::chance_match_text(matched, chance, "transforms"));
}

}  // namespace vantu::stacking
