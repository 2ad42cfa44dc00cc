/*
 * Builds a background model from an image: options and buffer sizes are checked, samples are
 * placed, and these are then reduced to one surface plus a reference level per channel. The steps
 * are tied together by the sample list, whose status and weight fields are rewritten along the
 * way. Noise rejection comes first, then the choice of a model form, then the fit with its own
 * rejection. Reference levels and counts come last because they depend on the final statuses. A
 * failed step ends the run with its error.
 */
#include "background/background_fit.hpp"

#include <algorithm>
#include <cmath>

#include "background/cross_validation.hpp"
#include "background/residual_rejection.hpp"
#include "background/sample_grid.hpp"
#include "background/surface_fit.hpp"
#include "base/ascii_case.hpp"
#include "base/checked.hpp"
#include "base/result.hpp"
#include "base/robust_stats.hpp"
#include "base/total_order.hpp"

namespace vantu::background {
namespace {

// Joins several lambdas into one callable, so that std::visit picks the one whose parameter
// matches the request held by the variant.
template <class... Forms>
struct Overloaded : Forms... {
    using Forms::operator()...;
};

BackgroundError configuration(std::string text) { return BackgroundError::invalid_configuration(std::move(text)); }

std::expected<void, BackgroundError> check_request(const BackgroundModelRequest& request) {
    return std::visit(
        Overloaded{
            [](const PolynomialModelRequest& r) { return check_polynomial_spec(r.degree, r.ridge); },
            [](const RadialBasisModelRequest& r) { return check_radial_basis_spec(r.smoothing, r.max_control_points); },
            [](const AutomaticModelRequest& r) -> std::expected<void, BackgroundError> {
                VANTU_TRY(check_polynomial_spec(r.degree, r.ridge));
                // Radial-basis settings are checked only when that form is allowed, so unused
                // values there don't fail the request.
                if (r.allow_radial_basis) VANTU_TRY(check_radial_basis_spec(r.rbf_smoothing, r.max_control_points));
                // isfinite is needed because NaN would pass both range comparisons.
                if (!std::isfinite(r.minimum_improvement) || r.minimum_improvement < 0.0 ||
                    r.minimum_improvement > 0.75)
                    return std::unexpected(
                        configuration("automatic minimum_improvement must be finite and in [0, 0.75]"));
                return {};
            },
        },
        request);
}

std::expected<void, BackgroundError> check_run(const BackgroundImageView& image, const BackgroundFitOptions& options) {
    using std::to_string;
    if (image.width == 0 || image.height == 0 || image.channels == 0)
        return std::unexpected(BackgroundError::invalid_image("dimensions and channel count must be non-zero"));
    // Both products are tested for overflow before a buffer size is compared, since a wrapped
    // product could match a buffer that is far too small. The mask has one entry per pixel, the
    // samples one per pixel and channel.
    const auto pixels = base::checked_mul(image.width, image.height);
    const auto expected = base::checked_mul(image.width, image.height, image.channels);
    if (!pixels || !expected) return std::unexpected(BackgroundError::image_dimensions_overflow());
    if (image.samples.size() != *expected)
        return std::unexpected(BackgroundError::invalid_image("pixel buffer has " + to_string(image.samples.size()) +
                                                              " samples; expected " + to_string(*expected)));
    if (image.mask && image.mask->size() != *pixels)
        return std::unexpected(BackgroundError::invalid_image("exclusion mask has " + to_string(image.mask->size()) +
                                                              " entries; expected " + to_string(*pixels)));
    if (options.samples_per_axis < 3) return std::unexpected(configuration("samples_per_axis must be at least 3"));
    if (options.samples_per_axis > 512) return std::unexpected(configuration("samples_per_axis must not exceed 512"));
    // An empty optional doesn't equal 0, so a radius left to be derived passes this check.
    if (options.sample_radius == std::size_t{0})
        return std::unexpected(configuration("sample_radius must be greater than zero"));
    if (options.search_steps > 64) return std::unexpected(configuration("search_steps must not exceed 64"));
    if (options.fit_rejection_iterations > 16)
        return std::unexpected(configuration("fit_rejection_iterations must not exceed 16"));
    for (const auto& [name, sigma] : {std::pair{"sample_rejection_sigma", options.sample_rejection_sigma},
                                      std::pair{"fit_rejection_sigma", options.fit_rejection_sigma}})
        if (!std::isfinite(sigma) || !(sigma > 0.0))
            return std::unexpected(configuration(std::string(name) + " must be finite and greater than zero"));
    if (!std::isfinite(options.border_fraction) || options.border_fraction < 0.0 || options.border_fraction >= 0.45)
        return std::unexpected(configuration("border_fraction must be finite and in [0, 0.45)"));
    return check_request(options.model);
}

// Rejects abnormally spread boxes, keeping at least `minimum` (the quietest); then weights every
// sample by its spread against the median spread.
void reject_and_weight_noisy_samples(std::vector<BackgroundSample>& samples, double rejection_sigma,
                                     std::size_t minimum) {
    std::vector<double> dispersions;
    for (const BackgroundSample& sample : samples) dispersions.push_back(sample.dispersion);
    // Median and spread are taken over all boxes before any is rejected. With m = 2, s = 0.5 and a
    // limit of 3.5 sigma, boxes above 3.75 are rejected; the test is one-sided, so an unusually
    // quiet box passes.
    const double m = base::median_f64(dispersions).value_or(0.0);
    const double s = base::mad_sigma_f64(dispersions, m).value_or(0.0);
    // With s at 0 the limit would fall to the median itself and reject every box above it, so the
    // test is skipped.
    if (s > 0.0)
        for (BackgroundSample& sample : samples)
            if (sample.dispersion > m + rejection_sigma * s) sample.status = SampleStatus::rejected_noise;

    if (count_accepted_samples(samples) < minimum) {
        // The sort changes the order of samples for every later step, and all statuses are then
        // set afresh. Boxes of equal spread keep their order, so the choice is repeatable. The
        // caller has made sure that the list holds at least minimum samples.
        std::stable_sort(samples.begin(), samples.end(), [](const BackgroundSample& a, const BackgroundSample& b) {
            return base::total_order_less(a.dispersion, b.dispersion);
        });
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i].status = i < minimum ? SampleStatus::accepted : SampleStatus::rejected_noise;
    }

    // Keeps the division defined when the median spread is 0; boxes with no spread then still get
    // weight 1.
    const double scale = std::max(m, 1e-12);
    for (BackgroundSample& sample : samples) {
        const double relative = sample.dispersion / scale;
        // A box at the median spread gets 1 / (1 + 1) = 0.5, one at twice the median 0.2, and one
        // at five times 0.038, raised to 0.05 so that it still counts. Rejected boxes get a weight
        // as well.
        sample.weight = std::min(std::max(1.0 / (1.0 + relative * relative), 0.05), 1.0);
    }
}

// The form to fit, with the scores behind the choice; selection is empty if the request named the
// form itself.
struct ChosenModel {
    BackgroundModelSpec spec;
    std::optional<BackgroundModelSelection> selection;
};

std::expected<ChosenModel, BackgroundError> select_background_candidate(const std::vector<BackgroundSample>& samples,
                                                                        std::size_t width, std::size_t height,
                                                                        std::size_t channels,
                                                                        const BackgroundModelRequest& request,
                                                                        const ResidualRejection& rejection) {
    if (const auto* polynomial = std::get_if<PolynomialModelRequest>(&request))
        return ChosenModel{PolynomialSpec{polynomial->degree, polynomial->ridge}, std::nullopt};
    if (const auto* radial = std::get_if<RadialBasisModelRequest>(&request))
        return ChosenModel{RadialBasisSpec{radial->smoothing, radial->max_control_points}, std::nullopt};

    const auto& automatic = std::get<AutomaticModelRequest>(request);
    // Candidates go from the simplest up: degree 2 with radial basis allowed gives degrees 0, 1, 2
    // and then the radial basis.
    std::vector<BackgroundModelSpec> candidates;
    for (std::uint8_t degree = 0; degree <= automatic.degree; ++degree)
        candidates.push_back(PolynomialSpec{degree, automatic.ridge});
    if (automatic.allow_radial_basis)
        candidates.push_back(RadialBasisSpec{automatic.rbf_smoothing, automatic.max_control_points});
    const std::vector<ScoredCandidate> scored =
        score_background_candidates(samples, width, height, channels, candidates, rejection);
    // best points to the first entry below, so an empty list has to be caught here.
    if (scored.empty()) return std::unexpected(BackgroundError::singular_fit());

    // A more complex candidate must beat the simpler one clearly.
    const ScoredCandidate* best = &scored.front();
    // Each candidate is held against the best so far, with a relative and a fixed margin. At
    // minimum_improvement 0.1 and a best error of 1.0, an error of 0.88 wins (0.89 < 0.9) but
    // 0.895 doesn't (0.905). Because of the fixed 0.01, a best error of 0.01 or less can't be
    // beaten by any non-negative one.
    for (const ScoredCandidate& candidate : scored)
        if (candidate.error + 0.01 < (1.0 - automatic.minimum_improvement) * best->error) best = &candidate;
    BackgroundModelSelection selection{candidate_name(best->spec), {}};
    for (const ScoredCandidate& candidate : scored)
        selection.candidates.push_back({candidate_name(candidate.spec), candidate.error});
    return ChosenModel{best->spec, std::move(selection)};
}

}  // namespace

std::optional<BackgroundModelForm> parse_background_model_name(std::string_view name) {
    // Folding lets "Radial-Basis" match "radial_basis"; whole names are compared, so "radial"
    // alone gives none.
    std::string folded = base::ascii_lower(name);
    std::replace(folded.begin(), folded.end(), '-', '_');
    if (folded == "auto" || folded == "automatic") return BackgroundModelForm::automatic;
    if (folded == "poly" || folded == "polynomial") return BackgroundModelForm::polynomial;
    if (folded == "rbf" || folded == "radial_basis") return BackgroundModelForm::radial_basis;
    return std::nullopt;
}

std::size_t minimum_sample_count(const BackgroundModelRequest& request) {
    if (std::holds_alternative<RadialBasisModelRequest>(request)) return 8;
    const std::uint8_t degree = std::holds_alternative<PolynomialModelRequest>(request)
                                    ? std::get<PolynomialModelRequest>(request).degree
                                    : std::get<AutomaticModelRequest>(request).degree;
    const std::size_t terms = polynomial_term_count(degree);
    // One term needs max(2, 3) = 3 samples and six terms need max(12, 8) = 12; the second bound
    // matters only below two terms. An automatic request is counted by its highest polynomial
    // degree.
    return std::max(2 * terms, terms + 2);
}

std::expected<BackgroundModel, BackgroundError> fit_background_samples(std::vector<BackgroundSample> samples,
                                                                       std::size_t sample_radius, std::size_t width,
                                                                       std::size_t height, std::size_t channels,
                                                                       const BackgroundFitOptions& options) {
    const std::size_t minimum = minimum_sample_count(options.model);
    // The noise step may fall back to keeping the quietest minimum samples, which needs at least
    // that many in the list.
    if (samples.size() < minimum) return std::unexpected(BackgroundError::not_enough_samples(samples.size(), minimum));
    reject_and_weight_noisy_samples(samples, options.sample_rejection_sigma, minimum);

    const ResidualRejection rejection{options.fit_rejection_sigma, options.fit_rejection_iterations, minimum};
    ChosenModel chosen =
        VANTU_TRY(select_background_candidate(samples, width, height, channels, options.model, rejection));
    RejectedFit fit = VANTU_TRY(fit_with_residual_rejection(samples, width, height, channels, chosen.spec, rejection));

    BackgroundDiagnostics diagnostics;
    diagnostics.rejection_iterations = fit.rounds;
    // Taken after the fit so that samples dropped for their residuals don't shift the medians.
    std::vector<double> reference = VANTU_TRY(background_reference_levels(samples, channels));
    diagnostics.candidate_samples = samples.size();
    for (const BackgroundSample& sample : samples) {
        switch (sample.status) {
            case SampleStatus::accepted: ++diagnostics.accepted_samples; break;
            case SampleStatus::rejected_noise: ++diagnostics.rejected_noise; break;
            case SampleStatus::rejected_residual: ++diagnostics.rejected_residual; break;
        }
    }
    diagnostics.sample_radius = sample_radius;
    diagnostics.model_selection = std::move(chosen.selection);

    // The sample list is moved away here, so the counts above have to be finished first.
    BackgroundModel model{width,
                          height,
                          channels,
                          std::move(fit.surface),
                          std::move(reference),
                          store_background_samples(std::move(samples)),
                          std::move(diagnostics)};
    // A NaN pivot passes the singular test, so non-finite coefficients are caught here rather
    // than in every later render or correction.
    VANTU_TRY(validate_background_model(model));
    return model;
}

std::expected<BackgroundModel, BackgroundError> fit_background_run(const BackgroundImageView& image,
                                                                   const BackgroundFitOptions& options) {
    VANTU_TRY(check_run(image, options));
    PlacedSamples placed = place_background_samples(image, options);
    return fit_background_samples(std::move(placed.samples), placed.radius, image.width, image.height, image.channels,
                                  options);
}

}  // namespace vantu::background
