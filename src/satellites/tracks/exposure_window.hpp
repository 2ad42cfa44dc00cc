#pragma once

// One continuous shutter-open interval in UTC Unix seconds.

#include <expected>

#include "satellites/satellite_error.hpp"

namespace vantu::satellites::tracks {

struct ExposureWindow {
    double start_unix;
    double end_unix;  // later than start
};

std::expected<ExposureWindow, SatelliteError> exposure_window(double start_unix, double duration_s);

}  // namespace vantu::satellites::tracks
