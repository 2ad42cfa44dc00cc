#pragma once

// Cutting a depth plane out of the starless light: the light inside the mask that glows above
// the light around it moves into the plane, and where a cloud that may dim darkens it, a
// transmission map records how much and the light behind is brightened by as much.

#include <optional>
#include <string>
#include <vector>

#include "parallax/light/light_image.hpp"
#include "parallax/scene/scene.hpp"

namespace vantu::parallax {

// Changes `starless` in place; `kept` (the planes kept so far) is only read, for the
// transmission of the dimming planes behind this one. None, with the light unchanged, when
// nothing in the mask stands apart from the light around it.
std::optional<DepthPlane> extract_plane_layers(LightImage& starless, const PlaneMask& mask, double distance_pc,
                                               const std::string& name, bool may_dim_here,
                                               const std::vector<DepthPlane>& kept);

// The light around the mask over its box: the starless light of the work region (the mask
// box widened by a margin, inside the image) with the masked pixels filled in from their
// surroundings.
LightImage light_around_mask(const LightImage& starless, const PlaneMask& mask);

}  // namespace vantu::parallax
