#pragma once

// The reference frame's header cards carried onto a drizzle grid `scale` times finer: the
// reference pixel, pixel scales, linear transform and SIP terms are rewritten, every other
// card is kept as it is.

#include <cstdint>
#include <span>
#include <vector>

#include "fits/fits_card.hpp"

namespace vantu::stacking {

// One card per reference card, in order. A numeric card (an integer, a float, or a text that
// reads completely as a decimal number) with a finite value becomes a Float card under
//   CRPIX1/2: (v - 0.5) s + 0.5     CDELT1/2, CD1_*, CD2_*: v / s     A_DMAX, B_DMAX: v s
//   A_p_q, B_p_q, AP_p_q, BP_p_q (p, q signed 32-bit integers): v s^(1 - p - q)
std::vector<fits::FitsCard> drizzle_grid_header(std::span<const fits::FitsCard> reference, std::uint32_t scale);

}  // namespace vantu::stacking
