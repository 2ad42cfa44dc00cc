/*
 * Decides whether two frame signatures are compatible, by combining small comparisons that each
 * know how to treat an absent value. The sensor rules first need positive evidence of a common
 * sensor and then compare field by field; the optics rules have no such gate. Tolerance checks are
 * phrased as "tolerance >= gap", so a NaN on either side of the comparison makes them fail instead
 * of pass.
 */
#include "calibration/matching_rules.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "base/ascii_case.hpp"
#include "base/white_space.hpp"

namespace vantu::calibration {
namespace {

// NaN and infinite readings count as not recorded in the rules that call this.
bool usable(const std::optional<double>& value) { return value && std::isfinite(*value); }

// A field the reference records must be recorded by the candidate and agree.
bool reference_text_matches(const std::optional<std::string>& reference, const std::optional<std::string>& candidate) {
    // An absent reference accepts any candidate, while a recorded one refuses a candidate that is
    // silent.
    return !reference || (candidate && texts_agree(*reference, *candidate));
}

template <class T>
bool reference_value_matches(const std::optional<T>& reference, const std::optional<T>& candidate) {
    return !reference || (candidate && *reference == *candidate);
}

bool known_texts_agree(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    // Silence on either side passes, so agreement does not carry over: A may agree with an
    // unrecorded B, and B with C, while A and C differ.
    return !a || !b || texts_agree(*a, *b);
}

template <class T>
bool known_values_equal(const std::optional<T>& a, const std::optional<T>& b) {
    return !a || !b || *a == *b;
}

bool rotation_within(const std::optional<double>& a, const std::optional<double>& b, double tolerance) {
    return !usable(a) || !usable(b) || tolerance >= angle_gap(*a, *b);
}

// The eight integer fields of the sensor group, in the order the rules read them.
template <class Visit>
bool all_sensor_integers(const FrameSignature& a, const FrameSignature& b, Visit visit) {
    // `visit` receives the value of `a` first, which the reference-led caller relies on, and the
    // first false result ends the chain.
    return visit(a.width, b.width) && visit(a.height, b.height) && visit(a.channels, b.channels) &&
           visit(a.binning_x, b.binning_x) && visit(a.binning_y, b.binning_y) && visit(a.gain, b.gain) &&
           visit(a.offset, b.offset) && visit(a.readout_mode, b.readout_mode);
}

}  // namespace

bool texts_agree(std::string_view a, std::string_view b) {
    return base::equals_ignoring_ascii_case(base::trim_white_space(a), base::trim_white_space(b));
}

double angle_gap(double a, double b) {
    // fmod keeps the sign of the difference, hence the shift into 0 to 360. For 10 and 350: -340
    // becomes 20, and the smaller of 20 and 340 is 20.
    double r = std::fmod(a - b, 360.0);
    if (r < 0) r += 360.0;
    return std::min(r, 360.0 - r);
}

bool identifies_same_sensor(const FrameSignature& a, const FrameSignature& b) {
    // Differing cameras do not fail here; equal dimensions can still identify the sensor, and it
    // is the callers' own camera comparison that then refuses the pair.
    if (a.camera && b.camera && texts_agree(*a.camera, *b.camera)) return true;
    return a.width && b.width && *a.width == *b.width && a.height && b.height && *a.height == *b.height;
}

// Without the identity gate an empty reference would match every candidate. A gain recorded only
// by the reference fails here but passes in signature_sensor_matches.
bool sensor_matches(const FrameSignature& reference, const FrameSignature& candidate) {
    return identifies_same_sensor(reference, candidate) && reference_text_matches(reference.camera, candidate.camera) &&
           all_sensor_integers(reference, candidate,
                               [](const auto& r, const auto& c) { return reference_value_matches(r, c); }) &&
           reference_text_matches(reference.bayer_pattern, candidate.bayer_pattern);
}

bool signature_sensor_matches(const FrameSignature& a, const FrameSignature& b) {
    return identifies_same_sensor(a, b) && known_texts_agree(a.camera, b.camera) &&
           all_sensor_integers(a, b, [](const auto& x, const auto& y) { return known_values_equal(x, y); }) &&
           known_texts_agree(a.bayer_pattern, b.bayer_pattern);
}

bool optics_match(const FrameSignature& reference, const FrameSignature& candidate, const MatchTolerances& tolerances) {
    if (!reference_text_matches(reference.filter, candidate.filter)) return false;
    if (!reference_text_matches(reference.telescope, candidate.telescope)) return false;
    // A reference focal length that is absent or not finite skips the check; a usable one demands
    // a usable candidate.
    if (usable(reference.focal_length_mm) &&
        !(usable(candidate.focal_length_mm) &&
          tolerances.focal_length_mm >= std::fabs(*reference.focal_length_mm - *candidate.focal_length_mm)))
        return false;
    return rotation_within(reference.rotation_deg, candidate.rotation_deg, tolerances.rotation_deg);
}

bool signature_optics_match(const FrameSignature& a, const FrameSignature& b, double rotation_tolerance_deg,
                            double focal_tolerance_mm) {
    if (!known_texts_agree(a.filter, b.filter) || !known_texts_agree(a.telescope, b.telescope)) return false;
    if (usable(a.focal_length_mm) && usable(b.focal_length_mm) &&
        !(focal_tolerance_mm >= std::fabs(*a.focal_length_mm - *b.focal_length_mm)))
        return false;
    return rotation_within(a.rotation_deg, b.rotation_deg, rotation_tolerance_deg);
}

bool rotation_matches(std::optional<double> reference, std::optional<double> candidate, double tolerance_deg) {
    return rotation_within(reference, candidate, tolerance_deg);
}

bool exposure_matches(std::optional<double> reference, std::optional<double> candidate, double seconds,
                      double fraction) {
    if (!usable(reference)) return true;
    if (!usable(candidate)) return false;
    // With 0.05 s and 0.001, exposures of 300 and 300.2 s get an allowance of about 0.3 s and
    // match, while around 10 s the fixed 0.05 s governs. If both settings are NaN, the comparison
    // below fails.
    const double allowance = std::fmax(seconds, fraction * std::max(std::fabs(*reference), std::fabs(*candidate)));
    return allowance >= std::fabs(*reference - *candidate);
}

bool temperature_matches(const FrameSignature& reference, const FrameSignature& candidate,
                         const MatchTolerances& tolerances) {
    // One-sided like the exposure rule. At the default 3.0 degrees, -10 against -12.5 matches and
    // -10 against -14 does not.
    if (!usable(reference.camera_temp_c)) return true;
    return usable(candidate.camera_temp_c) &&
           tolerances.dark_temperature_c >= std::fabs(*reference.camera_temp_c - *candidate.camera_temp_c);
}

}  // namespace vantu::calibration
