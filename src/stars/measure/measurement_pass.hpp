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

// `frame` holds width x height samples, width and height at least 1.
MeasurementPassResult run_star_measurement_pass(std::span<const std::uint16_t> frame, std::size_t width,
                                                std::size_t height, const MeasuredStarDetectorOptions& options);

}  // namespace vantu::stars
