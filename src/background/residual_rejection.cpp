#include "background/residual_rejection.hpp"

#include <algorithm>
#include <cmath>

#include "background/background_model.hpp"
#include "base/result.hpp"
#include "base/robust_stats.hpp"

namespace vantu::background {
namespace {

// The standard error of a sample's median levels: the box's robust sigma over the root of its
// pixel count, times sqrt(pi / 2) for a median of normal values.
double measurement_noise(const BackgroundSample& sample) {
    const double pixels = double(std::max<std::size_t>(sample.pixels, 1));
    return 1.2533141373155003 * sample.dispersion / std::sqrt(pixels);
}

struct ResidualSpread {
    std::vector<double> medians, spreads;
};

// Per channel, the median and MAD sigma of the accepted samples' residuals.
ResidualSpread residual_spread(const std::vector<SampleResiduals>& residuals, std::size_t channels) {
    ResidualSpread spread{std::vector<double>(channels), std::vector<double>(channels)};
    std::vector<double> values;
    for (std::size_t c = 0; c < channels; ++c) {
        values.clear();
        for (const SampleResiduals& entry : residuals) values.push_back(entry.residuals[c]);
        spread.medians[c] = base::median_f64(values).value_or(0.0);
        spread.spreads[c] = base::mad_sigma_f64(values, spread.medians[c]).value_or(0.0);
    }
    return spread;
}

// How closely `surface` follows the accepted samples: the channels' MAD sigmas of their residuals, summed.
double total_spread(const std::vector<BackgroundSample>& samples, const BackgroundSurface& surface, std::size_t width,
                    std::size_t height, std::size_t channels) {
    const ResidualSpread spread =
        residual_spread(background_residuals(samples, surface, width, height, channels), channels);
    double total = 0.0;
    for (double s : spread.spreads) total += s;
    return total;
}

// Residual outliers: a residual beyond the limit both against the median and MAD of the accepted
// residuals and against the scale a clean sample's residual has. Against the MAD alone every
// round would refuse good samples whose residuals are the surface's own smoothing.
std::vector<std::size_t> residual_outliers(const std::vector<BackgroundSample>& samples,
                                           const BackgroundSurface& surface, std::size_t width, std::size_t height,
                                           std::size_t channels, double rejection_sigma) {
    const std::vector<SampleResiduals> residuals = background_residuals(samples, surface, width, height, channels);
    const ResidualSpread spread = residual_spread(residuals, channels);
    std::vector<std::size_t> marked;
    if (std::ranges::none_of(spread.spreads, [](double s) { return s > 1e-12; })) return marked;
    for (const SampleResiduals& entry : residuals) {
        const double noise = measurement_noise(samples[entry.index]);
        for (std::size_t c = 0; c < channels; ++c) {
            if (spread.spreads[c] > 1e-12 && std::fabs(entry.residuals[c] - spread.medians[c]) >
                                                 rejection_sigma * std::max(spread.spreads[c], noise)) {
                marked.push_back(entry.index);
                break;
            }
        }
    }
    return marked;
}

}  // namespace

std::expected<RejectedFit, BackgroundError> fit_with_residual_rejection(std::vector<BackgroundSample>& samples,
                                                                        std::size_t width, std::size_t height,
                                                                        std::size_t channels,
                                                                        const BackgroundModelSpec& spec,
                                                                        const ResidualRejection& rejection) {
    RejectedFit fit{VANTU_TRY(fit_background_surface(samples, width, height, channels, spec)), 0};
    for (; fit.rounds < rejection.iterations; ++fit.rounds) {
        const std::vector<std::size_t> marked =
            residual_outliers(samples, fit.surface, width, height, channels, rejection.sigma);
        if (marked.empty() || count_accepted_samples(samples) - marked.size() < rejection.minimum_accepted) break;
        for (std::size_t index : marked) samples[index].status = SampleStatus::rejected_residual;
        BackgroundSurface refit = VANTU_TRY(fit_background_surface(samples, width, height, channels, spec));
        // Outliers pull the surface away from the samples around them, so refusing them lets the
        // surface come closer to the rest. Good samples whose residuals are the surface's own
        // smoothing (a thin-plate surface cutting the corners of a curved sky) are no outliers:
        // without them the rest is fitted no closer, and the round is undone.
        if (!(total_spread(samples, refit, width, height, channels) <
              total_spread(samples, fit.surface, width, height, channels))) {
            for (std::size_t index : marked) samples[index].status = SampleStatus::accepted;
            break;
        }
        fit.surface = std::move(refit);
    }
    return fit;
}

}  // namespace vantu::background
