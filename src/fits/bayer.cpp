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

constexpr std::size_t block_pixels = 256;

// Every interpolation for every pixel of a run of one row, so the loop vectorises; the caller
// keeps the pair that belongs to each pixel's colour.
struct InteriorBlock {
    std::array<float, block_pixels> horizontal_pair;  // the two neighbours left and right
    std::array<float, block_pixels> vertical_pair;    // the two above and below
    std::array<float, block_pixels> cross_four;       // the four edge neighbours
    std::array<float, block_pixels> diagonal_four;    // the four corner neighbours
};

// Pixels x0 … x0 + count - 1 of the row `mid`; they are at least one pixel inside the frame.
void compute_interior_block(const float* up, const float* mid, const float* down, std::size_t x0, std::size_t count,
                            InteriorBlock& block) {
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t x = x0 + i;
        block.horizontal_pair[i] = static_cast<float>((0.0 + mid[x - 1] + mid[x + 1]) * 0.5);
        block.vertical_pair[i] = static_cast<float>((0.0 + up[x] + down[x]) * 0.5);
        block.cross_four[i] = static_cast<float>((0.0 + up[x] + mid[x - 1] + mid[x + 1] + down[x]) * 0.25);
        block.diagonal_four[i] = static_cast<float>((0.0 + up[x - 1] + up[x + 1] + down[x - 1] + down[x + 1]) * 0.25);
    }
}

// Interior pixels x_begin … x_end - 1 of row y.
void demosaic_interior(const Mosaic& m, std::size_t y, std::size_t x_begin, std::size_t x_end, float* out) {
    const std::array<InteriorSite, 2> sites = {
        InteriorSite{m.channel(0, y), m.channel(1, y), m.channel(0, y + 1)},
        InteriorSite{m.channel(1, y), m.channel(0, y), m.channel(1, y + 1)},
    };
    const float* mid = m.samples + y * m.width;
    InteriorBlock block;
    for (std::size_t x0 = x_begin; x0 < x_end; x0 += block_pixels) {
        const std::size_t count = std::min(block_pixels, x_end - x0);
        compute_interior_block(mid - m.width, mid, mid + m.width, x0, count, block);
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t x = x0 + i;
            const InteriorSite& site = sites[x & 1];
            float* pixel = out + 3 * x;
            pixel[site.own] = mid[x];
            if (site.own == kGreen) {
                pixel[site.horizontal] = block.horizontal_pair[i];
                pixel[site.vertical] = block.vertical_pair[i];
            } else {
                pixel[kGreen] = block.cross_four[i];
                pixel[2 - site.own] = block.diagonal_four[i];
            }
        }
    }
}

// The pixels of row y that lie within `margin` columns of its ends (every pixel when the row
// is no wider than twice that).
void demosaic_row(const Mosaic& m, std::size_t y, std::size_t margin, float* out) {
    const bool edge_row = y == 0 || y == m.height - 1;
    if (edge_row || m.width < 3) {
        for (std::size_t x = 0; x < m.width; ++x) demosaic_edge_pixel(m, x, y, out + 3 * x);
        return;
    }
    demosaic_edge_pixel(m, 0, y, out);
    if (m.width <= 2 * margin) {
        demosaic_interior(m, y, 1, m.width - 1, out);
    } else {
        demosaic_interior(m, y, 1, margin, out);
        demosaic_interior(m, y, m.width - margin, m.width - 1, out);
    }
    demosaic_edge_pixel(m, m.width - 1, y, out + 3 * (m.width - 1));
}

// The checks and the loop over the rows of both entries.
void debayer_rows(std::span<const float> mosaic, std::uint64_t width, std::uint64_t height, BayerPattern pattern,
                  std::uint64_t column_offset, std::uint64_t row_offset, std::uint64_t first_row, std::uint64_t margin,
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
    for (std::size_t r = 0; r < rows; ++r) {
        const std::size_t y = first_row + r;
        const bool whole_row = y < margin || y + margin >= height;
        demosaic_row(m, y, whole_row ? width : margin, output.data() + r * row_floats);
    }
}

}  // namespace

void debayer_row_band(std::span<const float> mosaic, std::uint64_t width, std::uint64_t height, BayerPattern pattern,
                      std::uint64_t column_offset, std::uint64_t row_offset, std::uint64_t first_row,
                      std::span<float> output) {
    debayer_rows(mosaic, width, height, pattern, column_offset, row_offset, first_row, width, output);
}

void debayer_row_band_margin(std::span<const float> mosaic, std::uint64_t width, std::uint64_t height,
                             BayerPattern pattern, std::uint64_t column_offset, std::uint64_t row_offset,
                             std::uint64_t first_row, std::uint64_t margin, std::span<float> output) {
    debayer_rows(mosaic, width, height, pattern, column_offset, row_offset, first_row, margin, output);
}

}  // namespace vantu::fits
