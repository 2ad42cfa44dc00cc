#pragma once

// The colour filter layout of a one-channel frame: the photosite at column x, row y has the
// colour of cell[(y + y_offset) mod 2][(x + x_offset) mod 2] of the pattern's 2 × 2 cell,
// read row by row from its name.

#include <cstdint>
#include <optional>

#include "fits/fits_frame_keywords.hpp"

namespace vantu::stacking {

struct BayerLayout {
    std::optional<fits::BayerPattern> pattern;  // absent without a usable pattern
    std::uint64_t x_offset = 0;
    std::uint64_t y_offset = 0;
};

// The pattern seen with the rows in the other order (RGGB and GBRG, BGGR and GRBG swap).
inline fits::BayerPattern pattern_with_rows_flipped(fits::BayerPattern pattern) {
    return static_cast<fits::BayerPattern>(3 - static_cast<int>(pattern));
}

}  // namespace vantu::stacking
