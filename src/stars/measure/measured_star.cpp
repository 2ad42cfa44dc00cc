/*
 * Turns the measurement pass's stars into the form callers receive. Each star is copied field by
 * field, and its fit, if it has one, is reduced to eccentricity, orientation and r squared. The
 * frame-wide figures are carried over unchanged.
 */
#include "stars/measure/measured_star.hpp"

#include <cmath>
#include <numbers>

namespace vantu::stars {
namespace {

// The major axis: the first axis unless the second is wider (or a width is NaN), reduced
// into [0, pi).
double major_axis_orientation(const PsfFit& fit) {
    const double wx = fit.params[4], wy = fit.params[5], rotation = fit.params[6];
    // The second axis lies a quarter turn from the first: with wy > wx, a rotation of 3.0 gives
    // 4.571, which reduces to 1.429.
    const double t = wy <= wx ? rotation : rotation + std::numbers::pi / 2.0;
    const double reduced = std::fmod(t, std::numbers::pi);
    // fmod keeps the sign of its argument, so -0.5 stays -0.5 and becomes 2.642 here.
    return reduced < 0.0 ? reduced + std::numbers::pi : reduced;
}

}  // namespace

MeasuredStar measured_star_from_detected(const DetectedStar& star) {
    MeasuredStar measured;
    if (star.fit) {
        measured.eccentricity = star.fit->eccentricity;
        measured.theta = major_axis_orientation(*star.fit);
        measured.r_squared = star.fit->r_squared;
    }
    measured.x = star.x;
    measured.y = star.y;
    measured.hfr = star.hfr;
    measured.fwhm = star.fwhm;
    measured.brightness = star.brightness;
    measured.background = star.background;
    measured.snr = star.snr;
    measured.flux = star.flux;
    measured.pixel_count = star.pixel_count;
    measured.saturated = star.saturated;
    return measured;
}

StarDetectionResult star_detection_result(const MeasurementPassResult& pass, std::uint64_t width,
                                          std::uint64_t height) {
    StarDetectionResult result;
    result.stars.reserve(pass.stars.size());
    for (const DetectedStar& star : pass.stars) result.stars.push_back(measured_star_from_detected(star));
    // Copied, not recomputed: the averages depend on the isolated flag, which MeasuredStar does
    // not carry.
    result.average_hfr = pass.average_hfr;
    result.average_fwhm = pass.average_fwhm;
    result.noise_sigma = pass.noise_sigma;
    result.background_mean = pass.background_mean;
    result.width = width;
    result.height = height;
    return result;
}

}  // namespace vantu::stars
