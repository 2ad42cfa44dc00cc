#include "parallax/scene/transmission_blocks.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "parallax/scene/scene.hpp"

namespace vantu::parallax {
namespace {

bool same_bits(const LightPixel& a, const LightPixel& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The texels [first, last] on one axis that the reads of the points from `a` to `b` take,
// when each of those reads has both neighbours inside a side of `size` texels.
bool read_texels(double a, double b, std::size_t size, std::size_t& first, std::size_t& last) {
    // floor(point) >= 0 and floor(point) + 1 < size at both ends: the one-point read's fast test.
    const double end = static_cast<double>(size) - 1.0;
    if (!(a >= 0.0 && b >= 0.0 && a < end && b < end)) return false;
    first = static_cast<std::size_t>(std::min(a, b));
    last = static_cast<std::size_t>(std::max(a, b)) + 1;
    return true;
}

}  // namespace

TransmissionBlocks find_transmission_blocks(const PlaneTransmission& map) {
    constexpr std::size_t side = TransmissionBlocks::side;
    TransmissionBlocks blocks;
    blocks.cols = (map.width + side - 1) / side;
    blocks.rows = (map.height + side - 1) / side;
    blocks.values.resize(blocks.cols * blocks.rows);
    blocks.even.assign(blocks.cols * blocks.rows, 0);
    for (std::size_t by = 0; by < blocks.rows; ++by)
        for (std::size_t bx = 0; bx < blocks.cols; ++bx) {
            const std::size_t x0 = bx * side, x1 = std::min(x0 + side, map.width);
            const std::size_t y1 = std::min((by + 1) * side, map.height);
            const LightPixel& first = map.values[by * side * map.width + x0];
            bool even = std::isfinite(first[0]) && std::isfinite(first[1]) && std::isfinite(first[2]);
            for (std::size_t y = by * side; y < y1 && even; ++y)
                even = std::all_of(map.values.begin() + static_cast<std::ptrdiff_t>(y * map.width + x0),
                                   map.values.begin() + static_cast<std::ptrdiff_t>(y * map.width + x1),
                                   [&](const LightPixel& texel) { return same_bits(texel, first); });
            blocks.values[by * blocks.cols + bx] = first;
            blocks.even[by * blocks.cols + bx] = even ? 1 : 0;
        }
    return blocks;
}

const LightPixel* even_transmission(const TransmissionBlocks& blocks, const PlaneTransmission& map, double ax,
                                    double ay, double bx, double by) {
    // Map-local as the read takes them; monotonic points have their extremes at the ends.
    const double ua = ax - static_cast<double>(map.x0), ub = bx - static_cast<double>(map.x0);
    const double va = ay - static_cast<double>(map.y0), vb = by - static_cast<double>(map.y0);
    std::size_t c0, c1, r0, r1;
    if (!read_texels(ua, ub, map.width, c0, c1) || !read_texels(va, vb, map.height, r0, r1))
        return nullptr;
    constexpr std::size_t side = TransmissionBlocks::side;
    const LightPixel* value = &blocks.values[(r0 / side) * blocks.cols + c0 / side];
    for (std::size_t row = r0 / side; row <= r1 / side; ++row)
        for (std::size_t col = c0 / side; col <= c1 / side; ++col) {
            const std::size_t block = row * blocks.cols + col;
            if (blocks.even[block] == 0 || !same_bits(blocks.values[block], *value)) return nullptr;
        }
    return value;
}

}  // namespace vantu::parallax
