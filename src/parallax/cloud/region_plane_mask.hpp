#pragma once

// The depth-plane mask of a dust-cloud region: its cells, smoothed, sampled back onto pixels.

#include <cstddef>
#include <optional>

#include "parallax/cloud/cloud_regions.hpp"
#include "parallax/scene/scene.hpp"

namespace vantu::parallax {

// None when the smoothed region marks no cell.
std::optional<PlaneMask> region_plane_mask(const CloudRegions& regions, std::size_t region);

}  // namespace vantu::parallax
