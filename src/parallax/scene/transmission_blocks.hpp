#pragma once

// Where a plane's transmission map holds one value: 16 × 16 texel blocks whose texels are all
// the same finite value. A bilinear read among four equal finite texels gives that value to
// the last bit (the double mix errs by far less than half a float step), so drawing can skip
// the reads of a row piece that stays among such blocks.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "parallax/light/light_image.hpp"

namespace vantu::parallax {

struct PlaneTransmission;

struct TransmissionBlocks {
    static constexpr std::size_t side = 16;
    std::size_t cols = 0;
    std::size_t rows = 0;
    std::vector<LightPixel> values;    // cols × rows, row-major: each block's texel value ...
    std::vector<std::uint8_t> even;    // ... meaningful where this is 1
};

TransmissionBlocks find_transmission_blocks(const PlaneTransmission& map);

// The value every read of the map at the points between (ax, ay) and (bx, by) gives, when
// those reads all take four texels inside the map, all from blocks of that one value; else
// null. The points must run monotonically from one end to the other (as along a frame row).
const LightPixel* even_transmission(const TransmissionBlocks& blocks, const PlaneTransmission& map, double ax,
                                    double ay, double bx, double by);

}  // namespace vantu::parallax
