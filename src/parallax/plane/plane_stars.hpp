#pragma once

// Stars that sit inside a depth plane's nebula, at its distance, move with it: they leave the
// scene's star list and are painted into the plane's light.

#include <vector>

#include "parallax/scene/scene.hpp"

namespace vantu::parallax {

// `scene`'s plane list is still empty; returns it with the merged stars removed from its
// stars and `planes` (some grown, with `has_light` set) as its plane list.
Scene merge_stars_into_planes(Scene scene, std::vector<DepthPlane> planes);

}  // namespace vantu::parallax
