#pragma once

// Applying a normalization map to an image: the whole image, a rectangle of the grid the map
// was fitted on, or a global map alone. Every check runs before a sample changes, so a
// refused application leaves the image as it was.

#include <cstdint>
#include <expected>

#include "stacking/normalization/normalization_map.hpp"
#include "stacking/stack_error.hpp"
#include "stacking/stack_image.hpp"

namespace vantu::stacking {

// The map must have been fitted on exactly this image's width, height and channels.
std::expected<void, StackError> apply_normalization_map_checked(const NormalizationMap& map, StackImage& image);

// `image` is the rectangle of the fitted grid whose upper-left pixel is (x0, y0).
std::expected<void, StackError> normalize_region_to_grid(const NormalizationMap& map, StackImage& image,
                                                         std::uint64_t x0, std::uint64_t y0);

// The map must be global (1 × 1 tiles).
std::expected<void, StackError> apply_global_normalization(const NormalizationMap& map, StackImage& image);

}  // namespace vantu::stacking
