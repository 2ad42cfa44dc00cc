#pragma once

// The Malvar-He-Cutler rule: the two missing colours of interior pixels from the 5 × 5
// window of the balanced mosaic. Each pixel's own channel is left alone.

#include <cstddef>
#include <span>

#include "stacking/demosaic/cfa_colours.hpp"

namespace vantu::stacking {

// Rows first_row … of `out_rows` (3 × width floats a row), columns 2 … width - 3 of the rows
// 2 … height - 3 among them.
void mhc_interior_rows(std::span<const float> balanced, std::size_t width, std::size_t height,
                       const CfaColours& colours, std::size_t first_row, std::span<float> out_rows);

}  // namespace vantu::stacking
