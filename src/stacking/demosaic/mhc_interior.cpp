#include "stacking/demosaic/mhc_interior.hpp"

#include <cstdint>

namespace vantu::stacking {

void mhc_interior_rows(std::span<const float> balanced, std::size_t width, std::size_t height,
                       const CfaColours& colours, std::size_t first_row, std::span<float> out_rows) {
    const std::size_t rows = out_rows.size() / (3 * width);
    for (std::size_t r = 0; r < rows; ++r) {
        const std::size_t y = first_row + r;
        if (y < 2 || y + 2 >= height) continue;
        for (std::size_t x = 2; x + 2 < width; ++x) {
            const auto v = [&](std::ptrdiff_t dy, std::ptrdiff_t dx) {
                return balanced[(y + dy) * width + (x + dx)];
            };
            const float c = v(0, 0), n = v(-1, 0), s = v(1, 0), w = v(0, -1), e = v(0, 1);
            const float nn = v(-2, 0), ss = v(2, 0), ww = v(0, -2), ee = v(0, 2);
            const float d = ((v(-1, -1) + v(-1, 1)) + v(1, -1)) + v(1, 1);
            float* pixel = &out_rows[(r * width + x) * 3];
            const int own = colours.at(static_cast<std::int64_t>(x), static_cast<std::int64_t>(y));
            if (own != 1) {
                const float cross = ((ww + ee) + nn) + ss;
                const float plus = ((w + e) + n) + s;
                pixel[1] = ((plus + plus) + 4.0f * c - cross) / 8.0f;
                pixel[2 - own] = (-1.5f * cross + ((d + d) + 6.0f * c)) / 8.0f;
            } else {
                const int horizontal = colours.at(static_cast<std::int64_t>(x) + 1, static_cast<std::int64_t>(y));
                const int vertical = 2 - horizontal;
                pixel[horizontal] = ((((5.0f * c + 4.0f * (w + e)) - (ww + ee)) - d) + 0.5f * (nn + ss)) / 8.0f;
                pixel[vertical] = ((((4.0f * (n + s) + 5.0f * c) - (nn + ss)) - d) + 0.5f * (ww + ee)) / 8.0f;
            }
        }
    }
}

}  // namespace vantu::stacking
