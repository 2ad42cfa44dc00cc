#pragma once

// The observer's ITRF position, from WGS-84 geodetic coordinates or given directly, with the
// checks that refuse a place that is not one.

#include <expected>

#include "satellites/satellite_error.hpp"
#include "satellites/tracks/frame_rotation.hpp"

namespace vantu::satellites::tracks {

// Longitude east-positive in degrees, wrapped into [−180, 180); altitude above the ellipsoid.
std::expected<Vector3, SatelliteError> observer_from_geodetic(double latitude_deg, double longitude_deg,
                                                              double altitude_m);

std::expected<Vector3, SatelliteError> observer_from_itrf(const Vector3& itrf_m);

}  // namespace vantu::satellites::tracks
