#pragma once

// Lifting a catalogued galaxy out of the starless light: its light above a smooth estimate
// of the light around it becomes a sprite on the far field, and the hole keeps that estimate.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "parallax/light/light_image.hpp"
#include "parallax/scene/pixel_box.hpp"
#include "parallax/scene/scene.hpp"

namespace vantu::parallax {

inline constexpr double galaxy_distance_pc = 1e8;

struct LiftedGalaxy {
    std::string name;
    PixelEllipse ellipse;  // as catalogued
    SceneStar star;
};

// A point on the ring at 1.4 extents, with the light of the pixel it rounds to.
struct BoundarySample {
    double x = 0.0;
    double y = 0.0;
    LightPixel light{};
};

// The galaxy's light over the box, row-major, rows computed in parallel; `extent` is ρ.
std::vector<LightPixel> galaxy_light_rows(const LightImage& light, const PixelEllipse& ellipse, double extent,
                                          const std::vector<BoundarySample>& boundary, const PixelBox& box);

// Cuts one galaxy out of `starless`; none, with the light unchanged, when it cannot be lifted.
std::optional<SceneStar> lift_galaxies(LightImage& starless, const PixelEllipse& candidate);

}  // namespace vantu::parallax
