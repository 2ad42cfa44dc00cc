#pragma once

// Why a calibration frame was refused, field by field, with both readings. Meant for a pair
// a rule refused; a matching pair still gets the closing sentence.

#include <string>
#include <string_view>

#include "calibration/frame_signature.hpp"
#include "calibration/match_tolerances.hpp"

namespace vantu::calibration {

// "gain light=100 master=200; offset light=30, master did not record one", or "the sensor
// signatures disagree" when no field the light records differs.
std::string describe_signature_sensor_mismatch(const FrameSignature& light, const FrameSignature& master);

// The same lines for two masters, each named by its kind: 'Bayer pattern bias="RGGB" flat="BGGR"'.
std::string describe_signature_sensor_mismatch(const FrameSignature& first, const FrameSignature& second,
                                               std::string_view first_name, std::string_view second_name);

// Filter, telescope, focal length and rotation lines, or "the optical signatures disagree".
std::string describe_signature_optics_mismatch(const FrameSignature& light, const FrameSignature& master,
                                               const MatchTolerances& tolerances);

}  // namespace vantu::calibration
