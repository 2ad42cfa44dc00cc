#pragma once

// Cropping a mask to the pixels it marks, merging two masks, and bringing a caller's mask of
// another resolution onto the image grid.

#include <cstddef>
#include <optional>
#include <vector>

#include "parallax/options/parallax_options.hpp"
#include "parallax/scene/scene.hpp"

namespace vantu::parallax {

// The box around the values above 0 with two pixels of margin, inside the image; none when
// nothing is above 0. `values` cover `width` × `height` pixels from (x0, y0).
std::optional<PlaneMask> crop_plane_mask(const std::vector<float>& values, std::size_t x0, std::size_t y0,
                                         std::size_t width, std::size_t height, std::size_t image_width,
                                         std::size_t image_height);

// Each pixel the larger of the two masks' values over the union of their boxes; not cropped.
PlaneMask merge_plane_masks(const PlaneMask& a, const PlaneMask& b);

// The caller's mask resampled bilinearly onto the image grid around its marked pixels, then
// cropped; none when it marks nothing. The mask must hold mask_width × mask_height values.
std::optional<PlaneMask> caller_plane_mask(const DepthPlaneSpec& spec, std::size_t image_width,
                                           std::size_t image_height);

}  // namespace vantu::parallax
