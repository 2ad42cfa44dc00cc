#pragma once

// The image's star FWHM from the brightest clean catalogue stars: Gaussian-windowed second
// moments inside a measuring radius that follows the FWHM until it settles.

#include <optional>
#include <span>

#include "stacking/color_calibration/calibration_stars.hpp"
#include "stacking/color_calibration/star_photometry.hpp"
#include "stacking/color_calibration/color_image.hpp"

namespace vantu::stacking {

// One star's FWHM in pixels from the light within `radius` of its refined centre, or none
// (edge, missing samples, saturation at `saturation` or more, no light, no settled window,
// value of 0.5 or less).
std::optional<double> measure_star_fwhm(ColorImage image, const CalibrationStar& star, double radius,
                                        float saturation);

// None when fewer than 10 stars measure in the first round.
std::optional<double> measure_image_fwhm(std::span<const CalibrationStar> stars, ColorImage image,
                                         const SaturationLevels& saturation);

}  // namespace vantu::stacking
