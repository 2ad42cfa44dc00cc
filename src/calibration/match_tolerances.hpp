#pragma once

// How close two readings must be to count as the same. Values are not validated: a negative
// or NaN tolerance makes the comparisons that use it fail.

#include <cstdint>

namespace vantu::calibration {

struct MatchTolerances {
    double exposure_seconds = 0.05;       // absolute exposure allowance
    double exposure_fraction = 0.001;     // allowance relative to the longer exposure
    double dark_temperature_c = 3.0;      // a dark against the frame it would correct
    double master_temperature_c = 1.0;    // calibration frames among themselves
    double rotation_deg = 2.0;
    double focal_length_mm = 1.0;
    std::uint64_t flat_session_seconds = 86400;
};

}  // namespace vantu::calibration
