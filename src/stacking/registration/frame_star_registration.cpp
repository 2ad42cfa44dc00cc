/*
 * Finds how a frame lies on the reference by matching their stars. A search over hypotheses
 * supplies the first star pairs, repeated fitting and matching refines them into a similarity, and
 * checks on match count, drift and chance agreement can refuse it. The similarity is required,
 * while a polynomial warp is an optional refinement on top of it.
 */
#include "stacking/registration/frame_star_registration.hpp"

#include <algorithm>
#include <cmath>
#include <span>
#include <string>

#include "base/float_text.hpp"
#include "stacking/registration/registration_hypotheses.hpp"
#include "stacking/registration/registration_significance.hpp"
#include "stacking/registration/registration_stars.hpp"
#include "stacking/registration/warp_refinement.hpp"

namespace vantu::stacking {
namespace {

constexpr int refinement_passes = 2;

StackError registration_error(std::string text) { return StackError::registration(std::move(text)); }

// Similarity would also give 2 here, but the caller returns before asking for that model.
std::uint8_t warp_order(RegistrationModel model) { return model == RegistrationModel::Affine ? 1 : 2; }

}  // namespace

std::expected<StarRegistration, StackError> register_frame_stars(const ReferenceStarModel& model,
                                                                 const StackImage& frame,
                                                                 std::span<float> scratch) {
    const RegistrationOptions& options = model.options;
    const core::StarList detected =
        detect_registration_stars(frame, options.detection_sigma, registration_detection_count(options), scratch);
    // A view of the front of `detected`, which must stay alive with it. The hypothesis search and
    // the similarity fit use this capped part, while the warp refinement gets the full list.
    const std::span<const core::Star> source_stars(detected.data(),
                                                   std::min<std::size_t>(options.maximum_stars, detected.size()));
    // The floor of 3 holds even when fewer matches are configured: a minimum of 2 still needs 3
    // stars, a minimum of 8 needs 8.
    const std::uint64_t need = std::max<std::uint64_t>(3, options.minimum_matches);
    if (source_stars.size() < need)
        return std::unexpected(registration_error("source frame has only " + std::to_string(source_stars.size()) +
                                                  " usable stars; need at least " + std::to_string(need)));

    const HypothesisSearch search = best_registration_hypothesis(model, source_stars);
    const std::optional<BestHypothesis>& best = search.best;
    if (!best)
        return std::unexpected(registration_error("no registration transform within the configured " +
                                                  base::format_fixed(model.drift_limit_pixels, 1) +
                                                  "px drift reached the match threshold"));

    std::vector<StarPair> pairs = best->pairs;
    SimilarityTransform similarity;
    // Each pass fits the current pairs and then matches again under the new fit. The loop thus
    // ends with pairs that belong to the final similarity, and the match count and residuals below
    // describe it.
    for (int pass = 0; pass < refinement_passes; ++pass) {
        similarity = VANTU_TRY(fit_similarity(pairs, source_stars, model.stars));
        pairs = match_stars_under_transform(similarity, source_stars, model.stars, model.star_grid,
                                            options.match_tolerance_pixels);
    }
    // Matching again can lose pairs, so the minimum is tested once more: 10 pairs that shrink to 7
    // fail a minimum of 8.
    if (pairs.size() < options.minimum_matches)
        return std::unexpected(registration_error("refined transform lost too many matches"));
    const double drift = similarity_drift(similarity, model.reference_width, model.reference_height);
    // A drift that is not a number fails the limit too.
    if (!(drift <= model.drift_limit_pixels))
        return std::unexpected(registration_error("refined transform drift " + base::format_fixed(drift, 3) +
                                                  "px exceeds the configured " +
                                                  base::format_fixed(model.drift_limit_pixels, 3) + "px maximum"));
    // The number of transforms tried matters because the more are tried, the likelier one of them
    // fits by chance.
    if (auto refusal = chance_registration_refusal(model, similarity, source_stars, pairs.size(),
                                                   search.transforms_tried))
        return std::unexpected(std::move(*refusal));

    StarRegistration registration;
    registration.similarity = similarity;
    registration.matched_stars = pairs.size();
    // Residuals of 0.3 and 0.4 pixels sum to 0.25 when squared; halved and rooted, that gives
    // about 0.35 pixels.
    registration.rms_pixels =
        std::sqrt(squared_residual_sum(similarity, pairs, source_stars, model.stars) / double(pairs.size()));
    registration.drift_pixels = drift;
    if (options.model == RegistrationModel::Similarity) return registration;

    auto refined = refine_polynomial_warp(warp_order(options.model),
                                          collect_refinement_pairs(similarity, detected, model), model);
    // A failed refinement is not an error, and the similarity's figures then stand. After a
    // successful one the match count and residual describe the warp, while the drift is still that
    // of the similarity.
    if (refined) {
        registration.warp = std::move(refined->warp);
        registration.matched_stars = refined->matched_stars;
        registration.rms_pixels = refined->rms_pixels;
    }
    return registration;
}

}  // namespace vantu::stacking
