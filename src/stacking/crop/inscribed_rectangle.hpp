#pragma once

// The largest axis-aligned rectangle of set pixels in a byte mask.

#include <cstdint>
#include <optional>
#include <span>

#include "stacking/crop/channel_crop.hpp"

namespace vantu::stacking {

// Histogram method, rows top to bottom; among rectangles of equal area the first found wins
// (uppermost bottom row, then the first popped). None when no byte is set.
std::optional<CropRegion> largest_inscribed_rectangle(std::span<const std::uint8_t> mask, std::uint64_t width,
                                                      std::uint64_t height);

}  // namespace vantu::stacking
