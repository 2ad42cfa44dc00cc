#pragma once

// The stars of the measured-star detector: as the measurement pass finds them (in pixels of
// the frame it ran on) and as callers receive them (in pixels of the input frame).

#include <cstdint>
#include <optional>
#include <vector>

#include "stars/psf/psf_fit.hpp"

namespace vantu::stars {

struct DetectedStar {
    std::optional<PsfFit> fit;
    double x = 0.0;  // centre, input pixels
    double y = 0.0;
    double hfr = 0.0;  // input pixels
    double fwhm = 0.0;        // the fit's, else 2 * 1.177 * hfr
    double brightness = 0.0;  // the input's peak sample over the candidate
    double background = 0.0;  // the input's median over the ring around the candidate box
    double snr = 0.0;
    double flux = 0.0;  // summed excess over the background
    std::uint64_t pixel_count = 0;
    bool saturated = false;
    // No other star's light reaches its apertures and fit window; only such stars make the
    // averages when there are enough of them.
    bool isolated = true;
};

struct MeasurementPassResult {
    std::vector<DetectedStar> stars;  // in the order the pass accepted them
    double average_hfr = 0.0;
    double average_fwhm = 0.0;
    double noise_sigma = 0.0;
    double background_mean = 0.0;
};

// The three optional fields are present together, exactly when the star has a fit.
struct MeasuredStar {
    std::optional<double> eccentricity;
    std::optional<double> theta;  // major-axis orientation in [0, pi)
    std::optional<double> r_squared;
    double x = 0.0;
    double y = 0.0;
    double hfr = 0.0;
    double fwhm = 0.0;
    double brightness = 0.0;
    double background = 0.0;
    double snr = 0.0;
    double flux = 0.0;
    std::uint64_t pixel_count = 0;
    bool saturated = false;
};

// average_hfr and average_fwhm in input-frame pixels; noise_sigma and background_mean in
// sample units of the frame the pass ran on; width and height of the input frame.
struct StarDetectionResult {
    std::vector<MeasuredStar> stars;
    double average_hfr = 0.0;
    double average_fwhm = 0.0;
    double noise_sigma = 0.0;
    double background_mean = 0.0;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
};

MeasuredStar measured_star_from_detected(const DetectedStar& star);

StarDetectionResult star_detection_result(const MeasurementPassResult& pass, std::uint64_t width,
                                          std::uint64_t height);

}  // namespace vantu::stars
