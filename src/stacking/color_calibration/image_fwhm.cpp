#include "stacking/color_calibration/image_fwhm.hpp"

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

#include "base/robust_stats.hpp"
#include "base/total_order.hpp"
#include "platform/threads/thread_pool.hpp"

namespace vantu::stacking {
namespace {

constexpr double sigma_to_fwhm = 2.3548;
constexpr double first_radius = 7.0;
constexpr int max_rounds = 3;
constexpr std::size_t max_measured = 1000;
constexpr std::size_t max_used = 200;
constexpr std::size_t min_values = 10;
constexpr int max_window_rounds = 20;
constexpr double window_tolerance = 1e-6;

struct ProfileSample {
    float light;  // above the ring's background
    double distance_squared;
};

// The star's Gaussian sigma from its second moment under a Gaussian window, the window then
// set to the sigma found until it settles. Each round undoes the window's narrowing exactly
// for a Gaussian star (1/s² = 1/s_measured² - 1/s_window²). The light is not clipped at zero,
// so the sky's noise averages out instead of adding its positive half at every radius, and
// the window keeps the far pixels' noise out. None when the light under the window is not
// positive or the moment is not narrower than the window.
std::optional<double> windowed_sigma(std::span<const ProfileSample> profile, double window) {
    for (int round = 0; round < max_window_rounds; ++round) {
        const double falloff = 0.5 / (window * window);
        double weights = 0.0, moments = 0.0;
        for (const ProfileSample& sample : profile) {
            const double w = std::exp(-sample.distance_squared * falloff) * double(sample.light);
            weights += w;
            moments += w * sample.distance_squared;
        }
        if (!(weights > 0.0)) return std::nullopt;
        const double narrowed = moments / weights * 0.5, window_squared = window * window;
        if (!(narrowed > 0.0 && narrowed < window_squared)) return std::nullopt;
        const double sigma = std::sqrt(narrowed * window_squared / (window_squared - narrowed));
        const bool settled = std::fabs(sigma - window) <= window_tolerance * window;
        window = sigma;
        if (settled) break;
    }
    return window;
}

}  // namespace

std::optional<double> measure_star_fwhm(ColorImage image, const CalibrationStar& star, double radius,
                                        float saturation) {
    const auto centre = refine_star_centroid(image, {star.x, star.y}, std::max(0.8 * radius, 4.0));
    if (!centre) return std::nullopt;
    const double outer = 1.4 * radius;
    const auto box = pixel_box(image, *centre, outer);
    if (!box) return std::nullopt;
    const auto distance = [&](std::size_t x, std::size_t y) { return pixel_distance(double(x), double(y), *centre); };
    std::vector<float> ring;
    for (std::size_t y = box->y0; y <= box->y1; ++y)
        for (std::size_t x = box->x0; x <= box->x1; ++x) {
            const double d = distance(x, y);
            if (radius < d && d <= outer) ring.push_back(channel_mean(image, x, y));
        }
    if (std::any_of(ring.begin(), ring.end(), [](float v) { return !std::isfinite(v); })) return std::nullopt;
    const auto background = base::median_f32_in_place(ring);
    if (!background) return std::nullopt;
    const float saturated = saturation_share * saturation;
    std::vector<ProfileSample> profile;
    for (std::size_t y = box->y0; y <= box->y1; ++y)
        for (std::size_t x = box->x0; x <= box->x1; ++x) {
            const double d = distance(x, y);
            if (d > radius) continue;
            const float mean = channel_mean(image, x, y);
            if (!std::isfinite(mean) || mean >= saturated) return std::nullopt;
            profile.push_back({mean - *background, d * d});
        }
    // The first window is the FWHM the radius was chosen for (a third of it), wider than the
    // star's sigma, so that the first round sees the whole star.
    const auto sigma = windowed_sigma(profile, radius / 3.0);
    if (!sigma) return std::nullopt;
    const double fwhm = *sigma * sigma_to_fwhm;
    if (!(std::isfinite(fwhm) && fwhm > 0.5)) return std::nullopt;
    return fwhm;
}

std::optional<double> measure_image_fwhm(std::span<const CalibrationStar> stars, ColorImage image,
                                         const SaturationLevels& saturation) {
    std::vector<CalibrationStar> by_magnitude(stars.begin(), stars.end());
    std::stable_sort(by_magnitude.begin(), by_magnitude.end(), [](const CalibrationStar& a, const CalibrationStar& b) {
        return base::total_order_less(a.g, b.g);
    });
    const float level = std::min({saturation[0], saturation[1], saturation[2]});
    double radius = first_radius;
    std::optional<double> fwhm;
    for (int round = 0; round < max_rounds; ++round) {
        const std::vector<CalibrationStar> clean = select_isolated_stars(by_magnitude, 1.5 * radius);
        const std::size_t count = std::min(clean.size(), max_measured);
        const auto measured = platform::parallel_map<std::optional<double>>(
            count, 8, [&](std::size_t i) { return measure_star_fwhm(image, clean[i], radius, level); });
        std::vector<double> values;
        for (const auto& value : measured)
            if (value) values.push_back(*value);
        // The previous round's value stands (none after the first).
        if (values.size() < min_values) return fwhm;
        values.resize(std::min(values.size(), max_used));  // the brightest stars
        fwhm = base::upper_middle_median(std::span<const double>(values));
        const double next_radius = std::max(3.0 * *fwhm, first_radius);
        if (std::fabs(next_radius - radius) < 1.0) return fwhm;
        radius = next_radius;
    }
    return fwhm;
}

}  // namespace vantu::stacking
