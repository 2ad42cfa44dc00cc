#pragma once

// The detected stars, each with a distance, made into the parts of a scene: the brightest
// fly as sprites of their own light, the rest of the stars light stays on the star field, and
// the starless light with the stars at the background distance becomes the field layer.

#include <expected>
#include <string>
#include <vector>

#include "parallax/light/light_image.hpp"
#include "parallax/scene/scene.hpp"
#include "parallax/scene/star_footprints.hpp"

namespace vantu::parallax {

// `stars` are brightest first, every one with its distance filled in. The starless light is
// taken over as the field layer's level 0. Fails only when the two images differ in size.
std::expected<Scene, std::string> build_star_scene(LightImage starless, const LightImage& stars_light,
                                                   const std::vector<MatchedStar>& stars, double background_pc,
                                                   double unmatched_pc, double pixels_per_radian,
                                                   const StarSceneSettings& settings);

// Every sample becomes max(sample, 0); a NaN becomes 0.
void clamp_light_nonnegative(LightImage& layer);

}  // namespace vantu::parallax
