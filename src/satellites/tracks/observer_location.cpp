/*
 * Checks an observer's place and returns it in ITRF metres. Geodetic input is converted on the
 * ellipsoid; ITRF input is passed through unchanged once it is finite and not all zero.
 */
#include "satellites/tracks/observer_location.hpp"

#include <cmath>

#include "satellites/tracks/earth_rotation.hpp"

namespace vantu::satellites::tracks {
namespace {

std::unexpected<SatelliteError> invalid_observer(const char* reason) {
    return std::unexpected(SatelliteError{SatelliteError::InvalidObserver{reason}});
}

}  // namespace

std::expected<Vector3, SatelliteError> observer_from_geodetic(double latitude_deg, double longitude_deg,
                                                              double altitude_m) {
    if (!std::isfinite(latitude_deg) || std::abs(latitude_deg) > 90.0)
        return invalid_observer("latitude must be finite and between -90 and 90 degrees");
    if (!std::isfinite(longitude_deg) || !std::isfinite(altitude_m))
        return invalid_observer("longitude and altitude must be finite");
    // fmod keeps the sign of its argument, so a negative remainder gains a turn: 190 becomes −170,
    // −190 becomes 170 and 180 becomes −180.
    double wrapped = std::fmod(longitude_deg + 180.0, 360.0);
    if (wrapped < 0.0) wrapped += 360.0;
    wrapped -= 180.0;

    constexpr double a = 6378137.0;
    constexpr double one_minus_e2 = 0.9933056200098587;
    const double phi = latitude_deg * radians_per_degree, lambda = wrapped * radians_per_degree;
    const double s = std::sin(phi), c = std::cos(phi);
    // Radius of curvature in the prime vertical: a at the equator and larger toward the poles,
    // where n·one_minus_e2 gives the polar radius of about 6356752 m.
    const double n = a / std::sqrt(c * c + one_minus_e2 * s * s);
    return Vector3{(n + altitude_m) * c * std::cos(lambda), (n + altitude_m) * c * std::sin(lambda),
                   (n * one_minus_e2 + altitude_m) * s};
}

std::expected<Vector3, SatelliteError> observer_from_itrf(const Vector3& itrf_m) {
    for (double coordinate : itrf_m)
        if (!std::isfinite(coordinate)) return invalid_observer("ITRF coordinates must be finite");
    if (itrf_m[0] == 0.0 && itrf_m[1] == 0.0 && itrf_m[2] == 0.0)
        return invalid_observer("ITRF coordinates cannot be the center of Earth");
    return itrf_m;
}

}  // namespace vantu::satellites::tracks
