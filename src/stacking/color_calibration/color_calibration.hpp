#pragma once

// Photometric colour calibration of a linear three-channel image against Gaia BP - RP: stars
// placed and measured, red/green and blue/green colour lines fitted, gains that render a
// star of the white colour neutral and offsets that make the sky grey at the green level.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "core/wcs/wcs.hpp"
#include "stacking/color_calibration/calibration_stars.hpp"
#include "stacking/color_calibration/color_image.hpp"
#include "stacking/color_calibration/color_line_fit.hpp"
#include "stacking/color_calibration/star_photometry.hpp"
#include "stacking/stack_error.hpp"
#include "stacking/stack_image.hpp"

namespace vantu::stacking {

// The Sun's Gaia BP - RP, the default white.
inline constexpr float solar_bp_rp = 0.82f;

struct ColorCalibrationOptions {
    std::optional<double> aperture_radius;   // pixels; none: twice the measured FWHM
    std::optional<float> magnitude_limit;    // none: the faintest offered G minus 2
    float color_min = 0.0f;
    float color_max = 1.8f;
    double clip_sigma = 3.0;
    std::size_t min_fit_stars = 20;
    float white_bp_rp = solar_bp_rp;
    bool neutralize_background = true;
};

struct ColorCalibration {
    std::vector<MeasuredColorStar> measured_stars;  // with their fit flags and corrected fluxes
    ColorFit red_fit;
    ColorFit blue_fit;
    double aperture_radius = 0.0;
    std::array<double, 3> aperture_correction{1.0, 1.0, 1.0};
    std::uint64_t stars_offered = 0;
    std::uint64_t stars_measured = 0;
    std::array<float, 3> gains{1.0f, 1.0f, 1.0f};
    std::array<float, 3> offsets{0.0f, 0.0f, 0.0f};
    std::array<float, 3> background{0.0f, 0.0f, 0.0f};
    float white_bp_rp = solar_bp_rp;
};

// `epoch` is the observation's Julian year (none: J2016.0, no proper motion).
std::expected<ColorCalibration, StackError> run_color_calibration(ColorImage image,
                                                                  std::span<const GaiaColorRow> rows,
                                                                  const core::Wcs& wcs, std::optional<double> epoch,
                                                                  const ColorCalibrationOptions& options);

// Each finite sample v of channel c becomes fma(v, gains[c], offsets[c]) in single precision;
// NaN and infinite samples stay. In parallel chunks of 4096 pixels.
std::expected<void, StackError> apply_color_calibration(StackImage& image, const ColorCalibration& calibration);

}  // namespace vantu::stacking
