#pragma once

// The measurement pass of the measured-star detector: noise reduction, structure removal,
// detection smoothing, clipped statistics, threshold, mask, candidate scan, and per candidate
// the local background, centroid, HFR, peak, flux, SNR, validation and an optional PSF fit.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "base/progress.hpp"
#include "stars/measure/detector_options.hpp"
#include "stars/measure/measured_star.hpp"

namespace vantu::stars {

// The caller's frame, on which the stars found are measured, and the binning factor of the
// detection frame (1 when it is not binned).
struct InputFrame {
    std::span<const std::uint16_t> samples;
    std::size_t width, height;
    std::uint64_t binning;
};

// Stars are found and validated on `frame` (hot-pixel filtered, binned by input.binning, width x
// height samples, at least 1 x 1) after its noise reduction; their centres, sizes, PSF fits,
// peaks, backgrounds and SNR and the frame's noise and sky are measured on the input as the
// caller gave it, so that neither binning, smoothing nor the filter's cut of sharp cores
// changes them. Flux and pixel count stay in detection pixels. `cancel` is asked between
// stages; none when it said stop.
std::optional<MeasurementPassResult> run_star_measurement_pass(std::span<const std::uint16_t> frame, std::size_t width,
                                                               std::size_t height, const InputFrame& input,
                                                               const MeasuredStarDetectorOptions& options,
                                                               base::CancelPoll& cancel);

}  // namespace vantu::stars
