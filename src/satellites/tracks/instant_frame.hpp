#pragma once

// What the observation of any satellite at one instant shares: the UTC time, the Earth's
// rotation and orientation, the J2000-to-date rotation and the Sun. Built once per instant.

#include "satellites/toolkit/leap_seconds.hpp"
#include "satellites/toolkit/time_table_text.hpp"
#include "satellites/tracks/frame_rotation.hpp"

namespace vantu::satellites::tracks {

struct InstantFrame {
    double utc_unix = 0.0;
    Matrix3 sidereal{};     // R3(θ): TEME to the rotating frame without polar motion
    Matrix3 earth_fixed{};  // R1(−yp)·R2(−xp)·R3(s′)·R3(θ): TEME to ITRF
    Matrix3 sky{};          // M: J2000 to the Earth-rotating frame of date
    Vector3 sun_j2000{};    // geocentric Sun, metres
};

InstantFrame instant_frame(toolkit::Instant instant, const toolkit::TimeTables& tables);

}  // namespace vantu::satellites::tracks
