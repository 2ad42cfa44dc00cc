#include "stacking/demosaic/mhc_interior.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

namespace vantu::stacking {
namespace {

constexpr std::size_t block_pixels = 256;

// Both rules for every pixel of a run of one row, so the loop vectorises; the caller keeps the
// pair that belongs to each pixel's colour.
struct MhcBlock {
    std::array<float, block_pixels> green_at_red_blue;     // green at a red or blue site
    std::array<float, block_pixels> opposite_at_red_blue;  // blue at red, red at blue
    std::array<float, block_pixels> horizontal_at_green;   // the colour of the row's other sites
    std::array<float, block_pixels> vertical_at_green;     // the colour above and below
};

// Pixels x0 … x0 + count - 1 of the row whose samples start at `mid`.
void compute_block(const float* up2, const float* up1, const float* mid, const float* down1, const float* down2,
                   std::size_t x0, std::size_t count, MhcBlock& block) {
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t x = x0 + i;
        const float c = mid[x], n = up1[x], s = down1[x], w = mid[x - 1], e = mid[x + 1];
        const float nn = up2[x], ss = down2[x], ww = mid[x - 2], ee = mid[x + 2];
        const float d = ((up1[x - 1] + up1[x + 1]) + down1[x - 1]) + down1[x + 1];
        const float cross = ((ww + ee) + nn) + ss;
        const float plus = ((w + e) + n) + s;
        block.green_at_red_blue[i] = ((plus + plus) + 4.0f * c - cross) / 8.0f;
        block.opposite_at_red_blue[i] = (-1.5f * cross + ((d + d) + 6.0f * c)) / 8.0f;
        block.horizontal_at_green[i] = ((((5.0f * c + 4.0f * (w + e)) - (ww + ee)) - d) + 0.5f * (nn + ss)) / 8.0f;
        block.vertical_at_green[i] = ((((4.0f * (n + s) + 5.0f * c) - (nn + ss)) - d) + 0.5f * (ww + ee)) / 8.0f;
    }
}

}  // namespace

void mhc_interior_rows(std::span<const float> balanced, std::size_t width, std::size_t height,
                       const CfaColours& colours, std::size_t first_row, std::span<float> out_rows) {
    const std::size_t rows = out_rows.size() / (3 * width);
    MhcBlock block;
    for (std::size_t r = 0; r < rows; ++r) {
        const std::size_t y = first_row + r;
        if (y < 2 || y + 2 >= height) continue;
        const float* mid = balanced.data() + y * width;
        const auto row = static_cast<std::int64_t>(y);
        const int own_by_parity[2] = {colours.at(0, row), colours.at(1, row)};
        float* out = out_rows.data() + r * width * 3;
        for (std::size_t x0 = 2; x0 + 2 < width; x0 += block_pixels) {
            const std::size_t count = std::min(block_pixels, width - 2 - x0);
            compute_block(mid - 2 * width, mid - width, mid, mid + width, mid + 2 * width, x0, count, block);
            for (std::size_t i = 0; i < count; ++i) {
                const std::size_t x = x0 + i;
                float* pixel = out + 3 * x;
                const int own = own_by_parity[x & 1];
                if (own != 1) {
                    pixel[1] = block.green_at_red_blue[i];
                    pixel[2 - own] = block.opposite_at_red_blue[i];
                } else {
                    const int horizontal = own_by_parity[(x + 1) & 1];
                    pixel[horizontal] = block.horizontal_at_green[i];
                    pixel[2 - horizontal] = block.vertical_at_green[i];
                }
            }
        }
    }
}

}  // namespace vantu::stacking
