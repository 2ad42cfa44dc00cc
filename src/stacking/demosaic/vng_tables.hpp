#pragma once

// The eight VNG directions (their gradient position pairs and six neighbour offsets) and the
// colours around a site, as constants, so that each site's loop is resolved when compiled.

#include <array>
#include <cstddef>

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

namespace vng_detail {

using Pairs = std::array<std::array<Offset, 2>, 4>;

constexpr std::array<Offset, 6> neighbour_offsets(Offset step) {
    std::array<Offset, 6> offsets{};
    std::size_t count = 0;
    for (int dy = -2; dy <= 2; ++dy) {
        for (int dx = -2; dx <= 2; ++dx) {
            const int across = step.dx * dy - step.dy * dx;
            if (step.dy * dy + step.dx * dx > 0 && across >= -1 && across <= 1) offsets[count++] = {dy, dx};
        }
    }
    return offsets;
}

constexpr VngDirection direction(Offset step, Pairs pairs) { return {step, pairs, neighbour_offsets(step)}; }

}  // namespace vng_detail

// N, S, W, E, NW, NE, SW, SE.
inline constexpr std::array<VngDirection, 8> vng_directions = {
    vng_detail::direction({-1, 0}, {{{{{-1, 0}, {1, 0}}}, {{{-2, 0}, {0, 0}}}, {{{-1, 1}, {1, 1}}}, {{{-1, -1}, {1, -1}}}}}),
    vng_detail::direction({1, 0}, {{{{{1, 0}, {-1, 0}}}, {{{2, 0}, {0, 0}}}, {{{1, -1}, {-1, -1}}}, {{{1, 1}, {-1, 1}}}}}),
    vng_detail::direction({0, -1}, {{{{{0, -1}, {0, 1}}}, {{{0, -2}, {0, 0}}}, {{{-1, -1}, {-1, 1}}}, {{{1, -1}, {1, 1}}}}}),
    vng_detail::direction({0, 1}, {{{{{0, 1}, {0, -1}}}, {{{0, 2}, {0, 0}}}, {{{1, 1}, {1, -1}}}, {{{-1, 1}, {-1, -1}}}}}),
    vng_detail::direction({-1, -1}, {{{{{-1, -1}, {1, 1}}}, {{{-2, -2}, {0, 0}}}, {{{-2, 0}, {0, 2}}}, {{{0, -2}, {2, 0}}}}}),
    vng_detail::direction({-1, 1}, {{{{{-1, 1}, {1, -1}}}, {{{-2, 2}, {0, 0}}}, {{{0, 2}, {2, 0}}}, {{{-2, 0}, {0, -2}}}}}),
    vng_detail::direction({1, -1}, {{{{{1, -1}, {-1, 1}}}, {{{2, -2}, {0, 0}}}, {{{0, -2}, {-2, 0}}}, {{{2, 0}, {0, 2}}}}}),
    vng_detail::direction({1, 1}, {{{{{1, 1}, {-1, -1}}}, {{{2, 2}, {0, 0}}}, {{{2, 0}, {0, -2}}}, {{{0, 2}, {-2, 0}}}}}),
};

// Every gradient pair lies two pixels apart along one of four lines, so its absolute
// difference is one of four per-pixel differences, taken at the pair's midpoint.
enum VngDifference : std::size_t { vertical, horizontal, falling_diagonal, rising_diagonal };

// vertical |(y - 1, x) - (y + 1, x)|, horizontal |(y, x - 1) - (y, x + 1)|, falling diagonal
// |(y - 1, x - 1) - (y + 1, x + 1)|, rising diagonal |(y - 1, x + 1) - (y + 1, x - 1)|.
inline constexpr std::array<std::array<Offset, 2>, 4> vng_difference_ends = {{
    {{{-1, 0}, {1, 0}}},
    {{{0, -1}, {0, 1}}},
    {{{-1, -1}, {1, 1}}},
    {{{-1, 1}, {1, -1}}},
}};

struct VngGradientTerm {
    VngDifference difference;
    Offset midpoint;
};

constexpr VngGradientTerm vng_gradient_term(const std::array<Offset, 2>& pair) {
    const int dy = pair[1].dy - pair[0].dy, dx = pair[1].dx - pair[0].dx;
    const VngDifference difference = dx == 0 ? vertical : dy == 0 ? horizontal : dy == dx ? falling_diagonal : rising_diagonal;
    return {difference, {(pair[0].dy + pair[1].dy) / 2, (pair[0].dx + pair[1].dx) / 2}};
}

// The colours around a site: colour[dy & 1][dx & 1] is the colour (0 red, 1 green, 2 blue)
// at offset (dy, dx).
struct VngSiteCell {
    int colour[2][2];
    constexpr int at(Offset offset) const { return colour[offset.dy & 1][offset.dx & 1]; }
    constexpr bool operator==(const VngSiteCell&) const = default;
};

// The four sites of a Bayer mosaic: red, green beside red, green beside blue, blue.
inline constexpr std::array<VngSiteCell, 4> vng_bayer_sites = {{
    {{{0, 1}, {1, 2}}},
    {{{1, 0}, {2, 1}}},
    {{{1, 2}, {0, 1}}},
    {{{2, 1}, {1, 0}}},
}};

}  // namespace vantu::stacking
