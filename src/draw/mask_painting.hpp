#pragma once

#include <array>
#include <cstdint>

#include "draw/coverage_mask.hpp"
#include "draw/rgb_frame.hpp"

namespace vantu::draw {

using Colour = std::array<std::uint8_t, 3>;  // red, green, blue

// Blends `colour` into the frame where the mask covers it, at coverage × opacity; a plain blend
// over the 8-bit values (no gamma), rounded half away from zero. Pixels off the frame are skipped.
void paint_mask(const CoverageMask& mask, RgbFrame& frame, Colour colour, float opacity);

}  // namespace vantu::draw
