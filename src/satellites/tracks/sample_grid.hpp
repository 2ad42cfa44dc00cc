#pragma once

// The instants of an exposure at a given spacing: n + 1 instants from start to end, n the
// smallest count of steps no longer than the spacing, rounded to whole microseconds.

#include <expected>
#include <vector>

#include "satellites/satellite_error.hpp"
#include "satellites/toolkit/leap_seconds.hpp"
#include "satellites/tracks/exposure_window.hpp"

namespace vantu::satellites::tracks {

// At most 1,000,001 instants, else InvalidTrackOptions.
std::expected<std::vector<toolkit::Instant>, SatelliteError> sample_grid(const ExposureWindow& exposure,
                                                                         double interval_s,
                                                                         const toolkit::LeapSecondTable& leaps);

}  // namespace vantu::satellites::tracks
