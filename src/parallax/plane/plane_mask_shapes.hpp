#pragma once

// Depth-plane masks from a catalogued outline and from a catalogued ellipse whose edge the
// image's own brightness profile places. Every mask ends cropped to what it marks.

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "parallax/light/light_image.hpp"
#include "parallax/scene/scene.hpp"

namespace vantu::parallax {

using OutlinePolygon = std::vector<std::pair<double, double>>;  // pixel points (x, y)

// Filled by the even-odd rule over all polygons together, its edge softened by a box blur;
// none without points or when the outline lies off the image.
std::optional<PlaneMask> outline_plane_mask(const std::vector<OutlinePolygon>& polygons, std::size_t image_width,
                                            std::size_t image_height);

// Full inside the ellipse scaled to where the profile reaches the background, fading out by
// 1.3 times that; `sign` is +1 for a glowing nebula, -1 for a dark cloud. None for a flat
// profile or one whose innermost ring lies off the image.
std::optional<PlaneMask> ellipse_plane_mask(const LightImage& light, const PixelEllipse& ellipse, float sign);

// A glowing nebula's catalogued ellipse recentred on the light first; none when recentring
// rejects it.
std::optional<PlaneMask> object_ellipse_mask(const LightImage& light, const PixelEllipse& ellipse);

}  // namespace vantu::parallax
