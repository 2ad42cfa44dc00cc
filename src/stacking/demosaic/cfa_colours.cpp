/*
 * Looks the pattern up once into a two-by-two table, which at() then indexes by parity.
 */
#include "stacking/demosaic/cfa_colours.hpp"

namespace vantu::stacking {

// Only each offset's lowest bit is kept, so offsets 1 and 3 act alike.
CfaColours::CfaColours(fits::BayerPattern pattern, std::uint64_t x_offset, std::uint64_t y_offset)
    : column_shift_(static_cast<std::int64_t>(x_offset & 1)), row_shift_(static_cast<std::int64_t>(y_offset & 1)) {
    for (int row = 0; row < 2; ++row)
        for (int column = 0; column < 2; ++column) cell_[row][column] = fits::bayer_cell_channel(pattern, row, column);
}

}  // namespace vantu::stacking
