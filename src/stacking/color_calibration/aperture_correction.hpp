#pragma once

// The correction of red and blue fluxes for the light outside the working aperture, from the
// ratio of a doubled aperture's fluxes to the working ones on the brightest clean stars.

#include <array>
#include <span>
#include <vector>

#include "stacking/color_calibration/calibration_stars.hpp"
#include "stacking/color_calibration/star_photometry.hpp"

namespace vantu::stacking {

using ApertureRatios = std::array<double, 3>;  // doubled / working, R, G, B

// The records of the candidates measured cleanly with both specs, in candidate order.
std::vector<ApertureRatios> measure_aperture_ratios(std::span<const MeasuredColorStar> candidates,
                                                    ColorImage image, const ApertureSpec& doubled,
                                                    const ApertureSpec& working, const SaturationLevels& saturation);

// The element at floor(n / 2) of one channel's ratios in total order. Precondition: not empty.
double median_aperture_ratio(std::span<const ApertureRatios> records, std::size_t channel);

// (correction_R, 1, correction_B): 1 for both unless at least 10 stars gave ratios. `clean`
// are the stars isolated at the doubled radius.
std::array<double, 3> measure_aperture_correction(std::span<const MeasuredColorStar> measured,
                                                  std::span<const CalibrationStar> clean, ColorImage image,
                                                  const ApertureSpec& working, const SaturationLevels& saturation);

}  // namespace vantu::stacking
