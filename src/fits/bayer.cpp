#include "fits/bayer.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <stdexcept>

namespace vantu::fits {
namespace {

enum Channel : int { kRed = 0, kGreen = 1, kBlue = 2 };

// Channel by [row parity][column parity].
using FilterLayout = std::array<std::array<int, 2>, 2>;

FilterLayout filter_layout(BayerPattern pattern) {
    FilterLayout layout;
    for (int row = 0; row < 2; ++row)
        for (int column = 0; column < 2; ++column) layout[row][column] = bayer_cell_channel(pattern, row, column);
    return layout;
}

struct Mosaic {
    const float* samples;
    std::size_t width;
    std::size_t height;
    FilterLayout layout;
    std::size_t column_offset;
    std::size_t row_offset;

    int channel(std::size_t x, std::size_t y) const { return layout[(y + row_offset) & 1][(x + column_offset) & 1]; }
    double at(std::size_t x, std::size_t y) const { return samples[y * width + x]; }
};

// Per-channel means over the 3 × 3 window clipped to the image.
void demosaic_edge_pixel(const Mosaic& m, std::size_t x, std::size_t y, float* out) {
    std::array<double, 3> sum = {0.0, 0.0, 0.0};
    std::array<int, 3> count = {0, 0, 0};
    const std::size_t y_end = std::min(y + 1, m.height - 1);
    const std::size_t x_end = std::min(x + 1, m.width - 1);
    for (std::size_t wy = y == 0 ? 0 : y - 1; wy <= y_end; ++wy) {
        for (std::size_t wx = x == 0 ? 0 : x - 1; wx <= x_end; ++wx) {
            const int c = m.channel(wx, wy);
            sum[c] += m.at(wx, wy);
            ++count[c];
        }
    }
    for (int c = 0; c < 3; ++c) out[c] = static_cast<float>(sum[c] / std::max(count[c], 1));
    out[m.channel(x, y)] = m.samples[y * m.width + x];
}

// What an interior pixel of one column parity in one row computes: its own channel, and for
// a green site the channels of its horizontal and of its vertical neighbours.
struct InteriorSite {
    int own;
    int horizontal;
    int vertical;
};

// Fixed neighbour offsets; x and y are at least one pixel inside the frame.
inline void demosaic_interior_pixel(const float* s, std::ptrdiff_t w, const InteriorSite& site, float* out) {
    out[site.own] = s[0];
    if (site.own == kGreen) {
        out[site.horizontal] = static_cast<float>((0.0 + s[-1] + s[1]) * 0.5);
        out[site.vertical] = static_cast<float>((0.0 + s[-w] + s[w]) * 0.5);
    } else {
        out[kGreen] = static_cast<float>((0.0 + s[-w] + s[-1] + s[1] + s[w]) * 0.25);
        out[2 - site.own] = static_cast<float>((0.0 + s[-w - 1] + s[-w + 1] + s[w - 1] + s[w + 1]) * 0.25);
    }
}

void demosaic_row(const Mosaic& m, std::size_t y, float* out) {
    const bool edge_row = y == 0 || y == m.height - 1;
    if (edge_row || m.width < 3) {
        for (std::size_t x = 0; x < m.width; ++x) demosaic_edge_pixel(m, x, y, out + 3 * x);
        return;
    }
    demosaic_edge_pixel(m, 0, y, out);
    const std::array<InteriorSite, 2> sites = {
        InteriorSite{m.channel(0, y), m.channel(1, y), m.channel(0, y + 1)},
        InteriorSite{m.channel(1, y), m.channel(0, y), m.channel(1, y + 1)},
    };
    const auto w = static_cast<std::ptrdiff_t>(m.width);
    const float* row = m.samples + y * m.width;
    std::size_t x = 1;
    for (; x + 2 < m.width; x += 2) {
        demosaic_interior_pixel(row + x, w, sites[x & 1], out + 3 * x);
        demosaic_interior_pixel(row + x + 1, w, sites[(x + 1) & 1], out + 3 * (x + 1));
    }
    if (x + 1 < m.width) demosaic_interior_pixel(row + x, w, sites[x & 1], out + 3 * x);
    demosaic_edge_pixel(m, m.width - 1, y, out + 3 * (m.width - 1));
}

}  // namespace

void debayer_row_band(std::span<const float> mosaic, std::uint64_t width, std::uint64_t height, BayerPattern pattern,
                      std::uint64_t column_offset, std::uint64_t row_offset, std::uint64_t first_row,
                      std::span<float> output) {
    std::uint64_t pixels;
    if (__builtin_mul_overflow(width, height, &pixels) || mosaic.size() != pixels)
        throw std::logic_error("mosaic length is not width × height");
    if (width == 0) return;
    const std::size_t row_floats = 3 * width;
    if (output.size() % row_floats != 0) throw std::logic_error("output is not whole rows");
    const std::size_t rows = output.size() / row_floats;
    if (first_row > height || rows > height - first_row) throw std::logic_error("output runs past the last row");
    const Mosaic m{mosaic.data(), width, height, filter_layout(pattern), column_offset & 1, row_offset & 1};
    for (std::size_t r = 0; r < rows; ++r) demosaic_row(m, first_row + r, output.data() + r * row_floats);
}

}  // namespace vantu::fits
