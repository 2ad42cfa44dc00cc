#pragma once

// Unix seconds, the satellite subsystem's time at every interface: a finite double of POSIX
// seconds (leap seconds not counted).

#include <expected>
#include <string_view>

#include "satellites/satellite_error.hpp"

namespace vantu::satellites {

// The value when finite, else InvalidTimestamp naming it "NaN", "inf" or "-inf".
std::expected<double, SatelliteError> checked_unix_seconds(double seconds);

// An RFC 3339 date-time at microsecond resolution; InvalidTimestamp with the reader's reason.
std::expected<double, SatelliteError> unix_seconds_from_rfc3339(std::string_view text);

}  // namespace vantu::satellites
