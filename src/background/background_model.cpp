/*
 * Checks a model before it is evaluated and compares surfaces with the samples they are fitted to.
 * Validation goes from the outside in: dimensions, their product, the reference levels, then the
 * settings and coefficients of whichever surface is held. The first failed check is returned;
 * success means that every channel has a finite reference and a full set of finite coefficients.
 * Reference levels and residuals are both taken from accepted samples alone, so they depend on the
 * statuses at the time of the call.
 */
#include "background/background_model.hpp"

#include <algorithm>
#include <cmath>

#include "base/checked.hpp"
#include "base/robust_stats.hpp"

namespace vantu::background {
namespace {

using std::to_string;

// Empty input counts as finite, so the number of sets and their lengths have to be checked
// separately.
bool all_finite(const std::vector<std::vector<double>>& sets) {
    return std::all_of(sets.begin(), sets.end(), [](const std::vector<double>& set) {
        return std::all_of(set.begin(), set.end(), [](double c) { return std::isfinite(c); });
    });
}

// `model_name` heads the set-count text ("radial-basis model has ..."), `name` the others.
std::expected<void, BackgroundError> check_coefficient_sets(std::string_view model_name, std::string_view kind,
                                                            const std::vector<std::vector<double>>& sets,
                                                            std::size_t channels, std::size_t expected) {
    const std::string name(kind);
    // The number of sets is compared first, so that the channel index in the next message refers
    // to a channel of the model. Two sets for a three-channel polynomial give "polynomial has 2
    // channel coefficient sets; expected 3".
    if (sets.size() != channels)
        return std::unexpected(BackgroundError::invalid_fitted_model(std::string(model_name) + " has " + to_string(sets.size()) +
                                                                     " channel coefficient sets; expected " +
                                                                     to_string(channels)));
    for (std::size_t c = 0; c < sets.size(); ++c)
        if (sets[c].size() != expected)
            return std::unexpected(BackgroundError::invalid_fitted_model(
                name + " channel " + to_string(c) + " has " + to_string(sets[c].size()) +
                " coefficients; expected " + to_string(expected)));
    if (!all_finite(sets)) return std::unexpected(BackgroundError::invalid_fitted_model(name + " coefficients must all be finite"));
    return {};
}

std::expected<void, BackgroundError> validate_polynomial(const PolynomialSurface& surface, std::size_t channels) {
    // The degree decides the expected term count, so it is limited before that count is worked
    // out.
    if (surface.degree > 4)
        return std::unexpected(BackgroundError::invalid_fitted_model("polynomial degree must be between 0 and 4"));
    return check_coefficient_sets("polynomial", "polynomial", surface.coefficients, channels,
                                  polynomial_term_count(surface.degree));
}

std::expected<void, BackgroundError> validate_radial_basis(const RadialBasisSurface& surface, std::size_t channels) {
    if (!std::isfinite(surface.smoothing) || surface.smoothing < 0.0)
        return std::unexpected(
            BackgroundError::invalid_fitted_model("radial-basis smoothing must be finite and non-negative"));
    const bool finite_centres = std::all_of(surface.centers.begin(), surface.centers.end(), [](Centre c) {
        return std::isfinite(c.u) && std::isfinite(c.v);
    });
    if (surface.centers.size() < 4 || !finite_centres)
        return std::unexpected(
            BackgroundError::invalid_fitted_model("radial-basis model needs at least four finite centers"));
    // Each channel needs three coefficients more than there are centers: with the smallest allowed
    // number of 4 centers that is 7.
    return check_coefficient_sets("radial-basis model", "radial-basis", surface.coefficients, channels,
                                  surface.centers.size() + 3);
}

}  // namespace

std::string_view surface_kind_text(const BackgroundSurface& surface) {
    // The view refers to a string literal, so it stays valid after the surface is gone.
    return std::holds_alternative<PolynomialSurface>(surface) ? "polynomial" : "radial_basis";
}

std::expected<void, BackgroundError> validate_background_model(const BackgroundModel& model) {
    if (model.width == 0 || model.height == 0 || model.channels == 0)
        return std::unexpected(BackgroundError::invalid_fitted_model("dimensions and channel count must be non-zero"));
    // correct_with_background multiplies these three without a check of its own, so an overflow
    // has to be stopped here.
    if (!base::checked_mul(model.width, model.height, model.channels))
        return std::unexpected(BackgroundError::invalid_fitted_model("image dimensions overflow"));
    if (model.reference.size() != model.channels)
        return std::unexpected(BackgroundError::invalid_fitted_model(
            "reference has " + to_string(model.reference.size()) + " channels; expected " + to_string(model.channels)));
    if (!std::all_of(model.reference.begin(), model.reference.end(), [](double r) { return std::isfinite(r); }))
        return std::unexpected(BackgroundError::invalid_fitted_model("reference levels must all be finite"));
    if (const auto* polynomial = std::get_if<PolynomialSurface>(&model.surface))
        return validate_polynomial(*polynomial, model.channels);
    // A surface that isn't polynomial is taken to be radial basis, the one other form handled
    // here.
    return validate_radial_basis(std::get<RadialBasisSurface>(model.surface), model.channels);
}

std::expected<std::vector<double>, BackgroundError> background_reference_levels(
    std::span<const BackgroundSample> samples, std::size_t channels) {
    std::vector<double> levels;
    std::vector<double> values;
    for (std::size_t c = 0; c < channels; ++c) {
        // The buffer is reused; without clearing it, a channel's median would include the values
        // of the channels before it.
        values.clear();
        for (const BackgroundSample& sample : samples)
            if (sample.status == SampleStatus::accepted) values.push_back(sample.values[c]);
        const std::optional<double> level = base::median_f64(values);
        // No accepted sample means no median, which is reported as found 0, need at least 1.
        if (!level) return std::unexpected(BackgroundError::not_enough_samples(0, 1));
        levels.push_back(*level);
    }
    return levels;
}

std::vector<SampleResiduals> background_residuals(std::span<const BackgroundSample> samples,
                                                  const BackgroundSurface& surface, std::size_t width,
                                                  std::size_t height, std::size_t channels) {
    std::vector<SampleResiduals> out;
    for (std::size_t index = 0; index < samples.size(); ++index) {
        const BackgroundSample& sample = samples[index];
        if (sample.status != SampleStatus::accepted) continue;
        const double u = normalized_coordinate(sample.x, width), v = normalized_coordinate(sample.y, height);
        // index is the position in the whole span, not among the accepted samples: with sample 1
        // of 3 rejected, the entries carry 0 and 2, and a caller can find each sample again.
        SampleResiduals& entry = out.emplace_back(SampleResiduals{index, {}});
        // A sample value of 5.0 where the surface is 4.5 leaves 0.5, so a positive residual lies
        // above the surface.
        for (std::size_t c = 0; c < channels; ++c)
            entry.residuals.push_back(sample.values[c] - evaluate_background_point(surface, u, v, c));
    }
    return out;
}

}  // namespace vantu::background
