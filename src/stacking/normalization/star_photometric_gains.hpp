#pragma once

// One gain per channel from aperture photometry of the reference stars on both images: the
// median ratio of background-subtracted fluxes (aperture of radius 5, annulus 8 to 12).

#include <optional>
#include <span>
#include <vector>

#include "core/star.hpp"
#include "stacking/stack_image.hpp"

namespace vantu::stacking {

// None when the images differ in size or some channel has fewer than 12 usable stars (away
// from the edges and from NaN, below 85 % of the reference maximum, positive fluxes).
std::optional<std::vector<float>> star_photometric_gains(const StackImage& reference, const StackImage& frame,
                                                         std::span<const core::Star> stars);

}  // namespace vantu::stacking
