#pragma once

// The sky cone of an image and the grid of small cones the online archive is asked in.

#include <cstddef>
#include <vector>

#include "core/wcs/wcs.hpp"
#include "parallax/field/field_star_distances.hpp"

namespace vantu::parallax {

// The great-circle angle between two sky positions in degrees (haversine form).
double haversine_degrees(double ra_deg, double dec_deg, double ra0_deg, double dec0_deg);

// Centred on pixel (width / 2, height / 2); the radius is 1.02 times the farthest corner.
SkyCone image_sky_cone(const core::Wcs& wcs, std::size_t width, std::size_t height);

// Cells of at most 1.6 degrees a side in row-major order, each the cone about its centre
// reaching 1.02 times its farthest corner.
std::vector<SkyCone> field_cone_grid(const core::Wcs& wcs, std::size_t width, std::size_t height);

}  // namespace vantu::parallax
