#pragma once

// The largest axis-aligned rectangle of set pixels in a bit mask.

#include <cstdint>
#include <optional>
#include <span>

#include "stacking/crop/channel_crop.hpp"

namespace vantu::stacking {

// Histogram method, rows top to bottom; among rectangles of equal area the first found wins
// (uppermost bottom row, then the first popped). The mask holds rows of pixel_mask_row_words
// words, pixel x of a row in bit x % 64 of word x / 64, the bits past the width clear. None
// when no pixel is set.
std::optional<CropRegion> largest_inscribed_rectangle(std::span<const std::uint64_t> mask, std::uint64_t width,
                                                      std::uint64_t height);

}  // namespace vantu::stacking
