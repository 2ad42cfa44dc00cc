#pragma once

// Which layers of a scene carry light up to which image edges, so that no frame may look past
// them: the inside test's list, built once per film.

#include <vector>

#include "parallax/camera/view_inside_image.hpp"
#include "parallax/scene/scene.hpp"

namespace vantu::parallax {

// The background, the far field and the star depth with all four edges, then each depth plane
// whose light reaches an edge with pixels brighter than 5 % of its mean under its mask.
std::vector<EdgeCheck> light_edge_flags(const Scene& scene);

}  // namespace vantu::parallax
