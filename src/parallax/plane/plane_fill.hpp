#pragma once

// The light around a masked object: the light of a region with the masked pixels filled in
// from their surroundings by a push-pull pyramid.

#include <vector>

#include "parallax/light/light_image.hpp"

namespace vantu::parallax {

// `light` and `known` (weights in [0, 1], 1 = known, 0 = unknown) cover the same region;
// returns the filled light over it. Level rows run on the pool.
LightImage fill_by_push_pull(LightImage light, std::vector<float> known);

}  // namespace vantu::parallax
