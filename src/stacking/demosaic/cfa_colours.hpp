#pragma once

// The colour (0 red, 1 green, 2 blue) of each photosite of a Bayer layout.

#include <cstdint>

#include "fits/fits_frame_keywords.hpp"

namespace vantu::stacking {

class CfaColours {
public:
    CfaColours(fits::BayerPattern pattern, std::uint64_t x_offset, std::uint64_t y_offset);
    // Any coordinates, negative ones included: the pattern repeats every two pixels.
    int at(std::int64_t x, std::int64_t y) const { return cell_[(y + row_shift_) & 1][(x + column_shift_) & 1]; }

private:
    int cell_[2][2];
    std::int64_t column_shift_;
    std::int64_t row_shift_;
};

}  // namespace vantu::stacking
