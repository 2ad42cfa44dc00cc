#pragma once

// WGS-72 constants of SGP4 and the units it works in (Earth radii, minutes).

#include <cmath>

namespace vantu::satellites::toolkit::wgs72 {

inline constexpr double pi = 3.14159265358979323846;
inline constexpr double two_pi = 2.0 * pi;
inline constexpr double mu = 398600.8;                 // km^3/s^2
inline constexpr double radius_km = 6378.135;          // equatorial radius
inline const double xke = 60.0 / std::sqrt(radius_km * radius_km * radius_km / mu);  // per minute
inline const double tumin = 1.0 / xke;
inline constexpr double j2 = 0.001082616;
inline constexpr double j3 = -0.00000253881;
inline constexpr double j4 = -0.00000165597;
inline constexpr double j3oj2 = j3 / j2;
inline constexpr double x2o3 = 2.0 / 3.0;

}  // namespace vantu::satellites::toolkit::wgs72
