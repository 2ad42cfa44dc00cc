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

// The channel (0 red, 1 green, 2 blue) of the pattern's cell at row `row` mod 2 and column
// `column` mod 2.
inline std::uint8_t bayer_cell_channel(fits::BayerPattern pattern, std::uint64_t row, std::uint64_t column) {
    static constexpr std::uint8_t cells[4][4] = {{0, 1, 1, 2}, {2, 1, 1, 0}, {1, 0, 2, 1}, {1, 2, 0, 1}};
    static_assert(int(fits::BayerPattern::Rggb) == 0 && int(fits::BayerPattern::Bggr) == 1 &&
                  int(fits::BayerPattern::Grbg) == 2 && int(fits::BayerPattern::Gbrg) == 3);
    return cells[static_cast<int>(pattern)][(row % 2) * 2 + column % 2];
}

}  // namespace vantu::stacking
