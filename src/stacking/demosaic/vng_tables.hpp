#pragma once

// The eight VNG directions: their gradient position pairs, their six neighbour offsets, and
// for each phase of a layout the colours those offsets fall on.

#include <array>

#include "stacking/demosaic/cfa_colours.hpp"

namespace vantu::stacking {

struct Offset {
    int dy;
    int dx;
};

struct VngDirection {
    Offset step;
    std::array<std::array<Offset, 2>, 4> pairs;
    std::array<Offset, 6> neighbours;  // dy ascending, then dx ascending
};

// N, S, W, E, NW, NE, SW, SE.
const std::array<VngDirection, 8>& vng_directions();

struct VngPhaseDirection {
    std::array<int, 7> colours;  // the centre's, then the six neighbours' in their order
    std::array<int, 3> counts;   // samples of each colour among the seven
};

// [row parity][column parity][direction], the parities being those of the pixel's own
// coordinates.
using VngTables = std::array<std::array<std::array<VngPhaseDirection, 8>, 2>, 2>;

VngTables build_vng_tables(const CfaColours& colours);

}  // namespace vantu::stacking
