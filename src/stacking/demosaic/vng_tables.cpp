/*
 * Derives the neighbour offsets of eight directions from their unit steps, then looks up which
 * colours those neighbours have at each of the four positions of the 2 × 2 mosaic period.
 */
#include "stacking/demosaic/vng_tables.hpp"

#include <cstdlib>

namespace vantu::stacking {
namespace {

using Pairs = std::array<std::array<Offset, 2>, 4>;

// Keeps the offsets ahead of the site (positive dot product with the step) and at most one off its
// line (cross product). Step (-1, 0) gives rows -2 and -1 with dx -1 to 1. Each of the eight steps
// yields exactly six, which fills the array.
std::array<Offset, 6> neighbour_offsets(Offset step) {
    std::array<Offset, 6> offsets{};
    std::size_t count = 0;
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx)
            if (step.dy * dy + step.dx * dx > 0 && std::abs(step.dx * dy - step.dy * dx) <= 1)
                offsets[count++] = {dy, dx};
    return offsets;
}

VngDirection direction(Offset step, Pairs pairs) { return {step, pairs, neighbour_offsets(step)}; }

}  // namespace

const std::array<VngDirection, 8>& vng_directions() {
    // The ends of a pair differ by 0 or 2 in each coordinate, so on a mosaic of period two they
    // have the same colour.
    static const std::array<VngDirection, 8> directions = {
        direction({-1, 0}, {{{{{-1, 0}, {1, 0}}}, {{{-2, 0}, {0, 0}}}, {{{-1, 1}, {1, 1}}}, {{{-1, -1}, {1, -1}}}}}),
        direction({1, 0}, {{{{{1, 0}, {-1, 0}}}, {{{2, 0}, {0, 0}}}, {{{1, -1}, {-1, -1}}}, {{{1, 1}, {-1, 1}}}}}),
        direction({0, -1}, {{{{{0, -1}, {0, 1}}}, {{{0, -2}, {0, 0}}}, {{{-1, -1}, {-1, 1}}}, {{{1, -1}, {1, 1}}}}}),
        direction({0, 1}, {{{{{0, 1}, {0, -1}}}, {{{0, 2}, {0, 0}}}, {{{1, 1}, {1, -1}}}, {{{-1, 1}, {-1, -1}}}}}),
        direction({-1, -1}, {{{{{-1, -1}, {1, 1}}}, {{{-2, -2}, {0, 0}}}, {{{-2, 0}, {0, 2}}}, {{{0, -2}, {2, 0}}}}}),
        direction({-1, 1}, {{{{{-1, 1}, {1, -1}}}, {{{-2, 2}, {0, 0}}}, {{{0, 2}, {2, 0}}}, {{{-2, 0}, {0, -2}}}}}),
        direction({1, -1}, {{{{{1, -1}, {-1, 1}}}, {{{2, -2}, {0, 0}}}, {{{0, -2}, {-2, 0}}}, {{{2, 0}, {0, 2}}}}}),
        direction({1, 1}, {{{{{1, 1}, {-1, -1}}}, {{{2, 2}, {0, 0}}}, {{{2, 0}, {0, -2}}}, {{{0, 2}, {-2, 0}}}}}),
    };
    return directions;
}

VngTables build_vng_tables(const CfaColours& colours) {
    VngTables tables{};
    for (int py = 0; py < 2; ++py) {
        for (int px = 0; px < 2; ++px) {
            for (std::size_t d = 0; d < 8; ++d) {
                VngPhaseDirection& entry = tables[py][px][d];
                entry.colours[0] = colours.at(px, py);
                for (std::size_t i = 0; i < 6; ++i) {
                    // Coordinates passed to colours.at run from -2 to 3, so it has to accept
                    // negative ones.
                    const Offset offset = vng_directions()[d].neighbours[i];
                    entry.colours[i + 1] = colours.at(px + offset.dx, py + offset.dy);
                }
                // Relies on the zeroed tables. The site counts too, so the counts add up to seven:
                // north of a red site, 2 red, 3 green and 2 blue.
                for (int colour : entry.colours) ++entry.counts[colour];
            }
        }
    }
    return tables;
}

}  // namespace vantu::stacking
