#pragma once

#include <numbers>

namespace vantu::base {

// Both are the nearest doubles to the real factors.
inline constexpr double kDegreesToRadians = std::numbers::pi / 180.0;
inline constexpr double kRadiansToDegrees = 180.0 / std::numbers::pi;
static_assert(kDegreesToRadians == 0.017453292519943295 && kRadiansToDegrees == 57.29577951308232);

inline double radians(double degrees) { return degrees * kDegreesToRadians; }
inline double degrees(double radians) { return radians * kRadiansToDegrees; }

}  // namespace vantu::base
