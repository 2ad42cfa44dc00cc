#pragma once

#include <numbers>

namespace vantu::base {

inline double radians(double degrees) { return degrees * (std::numbers::pi / 180.0); }
inline double degrees(double radians) { return radians * (180.0 / std::numbers::pi); }

}  // namespace vantu::base
