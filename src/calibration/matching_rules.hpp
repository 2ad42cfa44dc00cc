#pragma once

// The yes/no rules that decide whether a calibration frame may serve a frame. Two families:
// reference-led rules (the first signature is the reference; a field it records must be
// recorded by the candidate and agree, rotation excepted) and both-known rules (a field is
// compared only when both sides record it).

#include <optional>
#include <string_view>

#include "calibration/frame_signature.hpp"
#include "calibration/match_tolerances.hpp"

namespace vantu::calibration {

// Texts agree when, trimmed of Unicode white space, they are equal with ASCII letters
// compared without case.
bool texts_agree(std::string_view a, std::string_view b);

// The gap between two finite angles in degrees, 0 to 180, wrapping at 360.
double angle_gap(double a, double b);

// Both cameras known and agreeing, or both widths and both heights known and equal.
bool identifies_same_sensor(const FrameSignature& a, const FrameSignature& b);

bool sensor_matches(const FrameSignature& reference, const FrameSignature& candidate);
bool signature_sensor_matches(const FrameSignature& a, const FrameSignature& b);

bool optics_match(const FrameSignature& reference, const FrameSignature& candidate, const MatchTolerances& tolerances);
bool signature_optics_match(const FrameSignature& a, const FrameSignature& b, double rotation_tolerance_deg,
                            double focal_tolerance_mm);

// An angle absent or not finite on either side matches.
bool rotation_matches(std::optional<double> reference, std::optional<double> candidate, double tolerance_deg = 2.0);

// The allowance is the larger of `seconds` and `fraction` of the longer exposure (a NaN one
// of the two ignored).
bool exposure_matches(std::optional<double> reference, std::optional<double> candidate, double seconds,
                      double fraction);

bool temperature_matches(const FrameSignature& reference, const FrameSignature& candidate,
                         const MatchTolerances& tolerances);

}  // namespace vantu::calibration
