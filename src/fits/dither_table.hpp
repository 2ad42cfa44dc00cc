#pragma once

// The random numbers of the FITS tiled-image convention's subtractive dithering.

#include <array>

namespace vantu::fits {

inline constexpr int kDitherTableSize = 10000;

// Built once per process on first use, read-only afterwards.
const std::array<float, kDitherTableSize>& dither_table();

}  // namespace vantu::fits
