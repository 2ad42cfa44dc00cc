#pragma once

// The gains that bring a mosaic's red and blue medians to its green median, so interpolation
// works on a balanced mosaic.

#include <array>
#include <cstddef>
#include <span>

#include "base/buffer.hpp"
#include "stacking/demosaic/cfa_colours.hpp"

namespace vantu::stacking {

// Medians of the finite samples of each colour on every 7th row and column; (1, 1, 1) unless
// every colour has samples and every median is positive.
std::array<float, 3> cfa_balance_gains(std::span<const float> mosaic, std::size_t width, std::size_t height,
                                       const CfaColours& colours);

// Every sample within `margin` pixels of the border, finite or not, times its colour's gain
// (every sample when margin is at least the width or height); rows in parallel, into memory that
// nothing zeroes first, the samples further in left unwritten.
base::Buffer<float> apply_balance_rows(std::span<const float> mosaic, std::size_t width, std::size_t height,
                                       const CfaColours& colours, const std::array<float, 3>& gains,
                                       std::size_t margin);

}  // namespace vantu::stacking
