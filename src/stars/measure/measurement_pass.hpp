#pragma once

// The measurement pass of the measured-star detector: noise reduction, structure removal,
// detection smoothing, clipped statistics, threshold, mask, candidate scan, and per candidate
// the local background, centroid, HFR, peak, flux, SNR, validation and an optional PSF fit.

#include <cstddef>
#include <cstdint>
#include <span>

#include "stars/measure/detector_options.hpp"
#include "stars/measure/measured_star.hpp"

namespace vantu::stars {

// Both frames hold width x height samples, width and height at least 1. Stars are found and
// validated on `frame` (hot-pixel filtered) after its noise reduction; the centroid, HFR, FWHM
// and PSF fit of each star found are measured on `measured`, the same pixels as the caller gave
// them, so that neither smoothing nor the filter's cut of sharp star cores widens them.
MeasurementPassResult run_star_measurement_pass(std::span<const std::uint16_t> frame,
                                                std::span<const std::uint16_t> measured, std::size_t width,
                                                std::size_t height, const MeasuredStarDetectorOptions& options);

}  // namespace vantu::stars
