/*
 * Scores candidate surfaces by how well they predict accepted samples left out of their fit. Each
 * fold hides some samples, fits the rest with residual rejection and measures the hidden ones
 * against the result. The residuals of all folds and channels are pooled into one median, so
 * candidates scored on the same samples can be compared.
 */
#include "background/cross_validation.hpp"

#include <algorithm>
#include <cmath>

#include "base/robust_stats.hpp"

namespace vantu::background {

std::optional<double> validate_background_candidate(std::span<const BackgroundSample> samples, std::size_t width,
                                                    std::size_t height, std::size_t channels,
                                                    const BackgroundModelSpec& spec,
                                                    const ResidualRejection& rejection) {
    std::vector<std::size_t> accepted;
    for (std::size_t i = 0; i < samples.size(); ++i)
        if (samples[i].status == SampleStatus::accepted) accepted.push_back(i);
    // A quarter of the accepted count, held between 2 and 4: 7 samples give 2 folds, 12 give 3 and
    // 40 give 4.
    const std::size_t folds = std::min<std::size_t>(std::max<std::size_t>(accepted.size() / 4, 2), 4);

    std::vector<double> scales(channels);
    std::vector<double> values;
    for (std::size_t c = 0; c < channels; ++c) {
        values.clear();
        for (std::size_t i : accepted) values.push_back(samples[i].values[c]);
        const double m = base::median_f64(values).value_or(0.0);
        const double s = base::mad_sigma_f64(values, m).value_or(0.0);
        // The floors keep the later division finite when a channel has no spread: a constant level
        // of 0.5 gets the scale 5e-7.
        scales[c] = std::fmax(std::fmax(s, 1e-6 * std::fabs(m)), 1e-12);
    }

    std::vector<double> residuals;
    for (std::size_t fold = 0; fold < folds; ++fold) {
        // Each fold needs its own copy, because the rejection changes statuses in the list it is
        // given.
        std::vector<BackgroundSample> training(samples.begin(), samples.end());
        // With 3 folds, fold 1 hides accepted entries 1, 4 and 7. Their rejected status keeps them
        // out of the fit, and undoing a round restores only samples which that round marked.
        for (std::size_t e = fold; e < accepted.size(); e += folds)
            training[accepted[e]].status = SampleStatus::rejected_residual;
        const auto fit = fit_with_residual_rejection(training, width, height, channels, spec, rejection);
        if (!fit) return std::nullopt;
        for (std::size_t e = fold; e < accepted.size(); e += folds) {
            const BackgroundSample& held_out = samples[accepted[e]];
            const double u = normalized_coordinate(held_out.x, width), v = normalized_coordinate(held_out.y, height);
            for (std::size_t c = 0; c < channels; ++c)
                residuals.push_back(std::fabs(held_out.values[c] - evaluate_background_point(fit->surface, u, v, c)) /
                                    scales[c]);
        }
    }
    return base::median_f64(residuals);
}

std::vector<ScoredCandidate> score_background_candidates(std::span<const BackgroundSample> samples, std::size_t width,
                                                         std::size_t height, std::size_t channels,
                                                         std::span<const BackgroundModelSpec> candidates,
                                                         const ResidualRejection& rejection) {
    std::vector<ScoredCandidate> scored;
    for (const BackgroundModelSpec& spec : candidates)
        if (const auto error = validate_background_candidate(samples, width, height, channels, spec, rejection))
            scored.push_back({spec, *error});
    return scored;
}

}  // namespace vantu::background
