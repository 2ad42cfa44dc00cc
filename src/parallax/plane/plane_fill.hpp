#pragma once

// The light around a masked object: the light of a region with the masked pixels filled in
// from their surroundings by a push-pull pyramid.

#include "parallax/light/light_image.hpp"
#include "parallax/scene/pixel_box.hpp"
#include "parallax/scene/scene.hpp"

namespace vantu::parallax {

// Level 0 is `light` over `region`, each pixel known by 1 - (the mask's value there, 0 outside
// its box), clamped to [0, 1]; the mask box lies inside the region. Returns the filled light
// over the mask box, the only part that differs from `light`. Level rows run on the pool.
LightImage fill_by_push_pull(const LightImage& light, const PixelBox& region, const PlaneMask& mask);

}  // namespace vantu::parallax
