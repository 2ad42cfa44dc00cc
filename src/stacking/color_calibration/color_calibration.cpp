/*
 * Derives the gains and offsets that calibrate an image's colours, and applies them. A run
 * projects the catalogue stars, settles the aperture, measures the isolated stars, corrects their
 * red and blue fluxes, fits a colour line for each of these channels against green and reads the
 * gains off the lines at the white colour. The measured stars tie the steps together: their fluxes
 * must be corrected before the fits, and the fits must set their flags before the white is
 * checked. The run only reads the image; the separate apply step changes the samples in place.
 */
#include "stacking/color_calibration/color_calibration.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "base/float_text.hpp"
#include "platform/threads/thread_pool.hpp"

#include "stacking/color_calibration/aperture_correction.hpp"
#include "stacking/color_calibration/color_background.hpp"
#include "stacking/color_calibration/image_fwhm.hpp"

namespace vantu::stacking {
namespace {

// FWHM over sigma of a Gaussian, 2 sqrt(2 ln 2).
constexpr double fwhm_to_sigma = 2.3548;
constexpr double min_aperture_radius = 2.0;
// Must stay a multiple of 3, or a chunk would start in mid-pixel and apply the gains to the wrong
// channels.
constexpr std::size_t apply_chunk_samples = 12288;  // 4096 pixels

StackError needs_three_channels() {
    return StackError::color_composition("colour calibration needs a three-channel image");
}

// The comparisons are negated so that NaN bounds, clip or radius are refused. Infinite colour
// bounds pass and leave that side open. A radius from 1 up is valid here, though the run raises it
// to at least 2.
bool options_valid(const ColorCalibrationOptions& options) {
    if (!std::isfinite(options.white_bp_rp)) return false;
    if (!(std::isfinite(options.clip_sigma) && options.clip_sigma > 0.0)) return false;
    if (!(options.color_min < options.color_max)) return false;
    if (options.min_fit_stars < 3) return false;
    return !options.aperture_radius || (std::isfinite(*options.aperture_radius) && *options.aperture_radius >= 1.0);
}

// A list of another field, a wrong WCS or an empty list.
StackError no_star_in_image(std::size_t rows) {
    return StackError::color_composition("none of the Gaia list's stars lies in the image (" + std::to_string(rows) +
                                         (rows == 1 ? " row" : " rows") + " given)");
}

struct ColourRange {
    float low;
    float high;
};

// The BP - RP range of the stars one fit kept.
ColourRange fitted_colours(std::span<const MeasuredColorStar> stars, bool MeasuredColorStar::*in_fit) {
    // Starts inverted, so without a fitted star low exceeds high and no white lies inside.
    ColourRange range{std::numeric_limits<float>::max(), std::numeric_limits<float>::lowest()};
    for (const MeasuredColorStar& star : stars)
        if (star.*in_fit) {
            range.low = std::min(range.low, star.bp_rp);
            range.high = std::max(range.high, star.bp_rp);
        }
    return range;
}

// Outside the colours both fits kept the gains would extrapolate the lines.
std::expected<void, StackError> check_white_inside_fits(std::span<const MeasuredColorStar> stars, float white) {
    const ColourRange red = fitted_colours(stars, &MeasuredColorStar::in_red_fit);
    const ColourRange blue = fitted_colours(stars, &MeasuredColorStar::in_blue_fit);
    // The white must suit both lines: red 0.3 to 1.5 and blue 0.4 to 1.6 leave 0.4 to 1.5.
    const float low = std::max(red.low, blue.low), high = std::min(red.high, blue.high);
    if (low <= white && white <= high) return {};
    return std::unexpected(StackError::color_composition(
        "white_bp_rp " + base::format_shortest_plain_f32(white) + " lies outside the BP - RP range " +
        base::format_shortest_plain_f32(low) + " to " + base::format_shortest_plain_f32(high) +
        " of the stars the colour fits kept"));
}

// The line predicts -2.5 log10(C / G) for a star of the white colour, so 10^(0.4 m) is G / C, the
// factor that lifts the channel to green. A prediction of 0.5 means C / G = 0.631 and a gain of
// 1.585.
float channel_gain(const ColorFit& fit, double white) {
    return static_cast<float>(std::pow(10.0, 0.4 * (fit.slope * white + fit.intercept)));
}

}  // namespace

std::expected<ColorCalibration, StackError> run_color_calibration(ColorImage image,
                                                                  std::span<const GaiaColorRow> rows,
                                                                  const core::Wcs& wcs, std::optional<double> epoch,
                                                                  const ColorCalibrationOptions& options) {
    // Catalogue positions hold for J2016.0, so epoch 2020.5 moves the stars by 4.5 years and an
    // earlier epoch moves them backwards.
    const double years = epoch ? *epoch - 2016.0 : 0.0;
    const std::vector<CalibrationStar> stars =
        project_calibration_stars(rows, wcs, image.width(), image.height(), years);
    // Projection needs only the image's size; the checks from here on come before any sample is
    // read as part of an RGB pixel.
    if (image.channels() != 3) return std::unexpected(needs_three_channels());
    if (!options_valid(options))
        return std::unexpected(StackError::color_composition("invalid colour calibration options"));
    if (stars.empty()) return std::unexpected(no_star_in_image(rows.size()));

    const SaturationLevels saturation = channel_saturation_levels(image);
    const std::optional<double> measured_fwhm = measure_image_fwhm(stars, image, saturation);
    double radius;
    double fwhm;
    if (options.aperture_radius) {
        radius = std::max(*options.aperture_radius, min_aperture_radius);
        // With a given radius a failed FWHM measurement is no error: half the radius stands in,
        // the inverse of the default rule below. Radius 6 then gives FWHM 3 and a sigma of about
        // 1.27.
        fwhm = measured_fwhm.value_or(0.5 * radius);
    } else {
        if (!measured_fwhm)
            return std::unexpected(
                StackError::color_composition("too few clean catalogue stars to measure the image's FWHM"));
        fwhm = *measured_fwhm;
        // Twice the FWHM, but at least 2 pixels: an FWHM of 0.8 gives 2.0, not 1.6.
        radius = std::max(2.0 * fwhm, min_aperture_radius);
    }
    const double psf_sigma = fwhm / fwhm_to_sigma;
    const ApertureSpec working = aperture_spec(radius, psf_sigma);

    ColorCalibration result;
    result.stars_offered = stars.size();
    result.aperture_radius = radius;
    result.white_bp_rp = options.white_bp_rp;
    // Taken from all stars in the image, not just the isolated ones, so the default does not shift
    // with the aperture.
    const float limit = options.magnitude_limit.value_or(default_magnitude_limit(stars));
    // Isolation reaches 3 sigma past the aperture to keep out the wings of neighbours: radius 6
    // and sigma 1.27 demand about 9.8 pixels.
    result.measured_stars = measure_calibration_stars(select_isolated_stars(stars, radius + 3.0 * psf_sigma), image,
                                                      working, saturation, limit);
    result.stars_measured = result.measured_stars.size();

    // Needs the fluxes as measured, so it runs before the loop below scales them. Its stars must
    // be isolated at twice the radius, since the doubled aperture takes in more neighbours.
    result.aperture_correction =
        measure_aperture_correction(result.measured_stars, select_isolated_stars(stars, 2.0 * radius + 3.0 * psf_sigma),
                                    image, working, saturation);
    // Green is the reference with factor 1, so only red and blue change.
    for (MeasuredColorStar& star : result.measured_stars) {
        star.flux[0] *= result.aperture_correction[0];
        star.flux[2] *= result.aperture_correction[2];
    }

    const ColorFitLimits limits{options.color_min, options.color_max, options.clip_sigma, options.min_fit_stars};
    // Each fit sets its own flag on the shared stars, so a star clipped from red can still serve
    // blue.
    result.red_fit = VANTU_TRY(fit_color_line(result.measured_stars, limits, FitChannel::red));
    result.blue_fit = VANTU_TRY(fit_color_line(result.measured_stars, limits, FitChannel::blue));

    VANTU_TRY(check_white_inside_fits(result.measured_stars, options.white_bp_rp));
    const double white = options.white_bp_rp;
    result.gains = {channel_gain(result.red_fit, white), 1.0f, channel_gain(result.blue_fit, white)};
    // Measured on the image before any gain, which is why the offsets below multiply the sky by
    // the gain first.
    result.background = estimate_color_background(image);
    if (options.neutralize_background) {
        const auto& bg = result.background;
        // Brings the scaled sky to the green level: red sky 0.10, gain 1.5 and green sky 0.12 give
        // -0.03, and 0.10 * 1.5 - 0.03 = 0.12.
        result.offsets = {bg[1] - bg[0] * result.gains[0], 0.0f, bg[1] - bg[2] * result.gains[2]};
    }
    return result;
}

// Works in place, so a second call with the same calibration scales the samples again.
std::expected<void, StackError> apply_color_calibration(StackImage& image, const ColorCalibration& calibration) {
    if (image.channels() != 3)
        return std::unexpected(needs_three_channels());
    const std::span<float> samples = image.samples();
    // Rounded up so a partial last chunk is counted: 30000 samples make 3 chunks, and the stop
    // below cuts the last one at 30000.
    const std::size_t chunks = (samples.size() + apply_chunk_samples - 1) / apply_chunk_samples;
    const std::array<float, 3> gains = calibration.gains, offsets = calibration.offsets;
    platform::parallel_for(chunks, 1, [&](std::size_t begin, std::size_t end) {
        float* data = samples.data();
        const std::size_t stop = std::min(samples.size(), end * apply_chunk_samples);
        // Chunks start on a pixel, so sample i is channel i % 3 counted from the chunk.
        for (std::size_t i = begin * apply_chunk_samples; i < stop; i += 3)
            for (std::size_t c = 0; c < 3; ++c) {
                const float v = data[i + c];
                if (std::isfinite(v)) data[i + c] = std::fma(v, gains[c], offsets[c]);
            }
    });
    return {};
}

}  // namespace vantu::stacking
