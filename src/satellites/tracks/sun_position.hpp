#pragma once

// The geocentric Sun in the mean equator and equinox of date, metres: a low-precision solar
// theory with periodic terms in distance and longitude, good to a few arcseconds.

#include <cstdint>

#include "satellites/tracks/frame_rotation.hpp"

namespace vantu::satellites::tracks {

// `tt_us` counts TT microseconds since MJD 0.
Vector3 sun_mean_of_date(std::int64_t tt_us);

}  // namespace vantu::satellites::tracks
