#pragma once

// The fraction of the solar disc a satellite sees beside the Earth's disc, both taken as
// flat discs of their angular radii.

#include "satellites/tracks/frame_rotation.hpp"

namespace vantu::satellites::tracks {

// `satellite` and `sun` are geocentric positions in one frame, metres. In [0, 1].
double sunlight_fraction(const Vector3& satellite, const Vector3& sun);

}  // namespace vantu::satellites::tracks
