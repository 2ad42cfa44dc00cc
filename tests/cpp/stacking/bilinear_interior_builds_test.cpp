#include "stacking/demosaic/bilinear_interior.hpp"

#include <array>
#include <cstring>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "fits/bayer.hpp"

namespace vantu::stacking {
namespace {

// The bilinear rule itself on the balanced mosaic, the gains divided out and the own samples
// set back: what every build must give bit for bit on interior pixels.
std::vector<float> reference_rows(const std::vector<float>& measured, std::size_t width, std::size_t height,
                                  fits::BayerPattern pattern, std::size_t x_offset, std::size_t y_offset,
                                  const std::array<float, 3>& gains) {
    const CfaColours colours(pattern, x_offset, y_offset);
    std::vector<float> balanced(measured.size());
    for (std::size_t y = 0; y < height; ++y)
        for (std::size_t x = 0; x < width; ++x)
            balanced[y * width + x] = measured[y * width + x] * gains[colours.at(std::int64_t(x), std::int64_t(y))];
    std::vector<float> out(width * height * 3);
    fits::debayer_row_band(balanced, width, height, pattern, x_offset, y_offset, 0, out);
    for (std::size_t y = 0; y < height; ++y) {
        for (std::size_t x = 0; x < width; ++x) {
            float* pixel = &out[(y * width + x) * 3];
            for (int c = 0; c < 3; ++c) pixel[c] /= gains[c];
            pixel[colours.at(std::int64_t(x), std::int64_t(y))] = measured[y * width + x];
        }
    }
    return out;
}

// Every build against the rule, interior pixels only, on every width from 3 to 40, bands that
// start on any row, all four phases, with NaN, infinities and signed zeros in the mosaic.
TEST(BilinearInterior, EveryBuildGivesTheRuleOnEveryWidthAndStart) {
    std::vector<std::pair<const char*, BilinearRowsKernel>> builds;
    for (const auto target : {platform::CpuTarget::baseline, platform::CpuTarget::avx2, platform::CpuTarget::avx512})
        if (const BilinearRowsKernel build = bilinear_kernel_for(target))
            builds.emplace_back(platform::cpu_target_name(target), build);
    ASSERT_FALSE(builds.empty());
    std::mt19937 random(7);
    std::uniform_real_distribution<float> sample(-10.0f, 1000.0f);
    const std::array<float, 3> gains = {1.37f, 1.0f, 0.61f};
    const std::size_t height = 9;
    for (std::size_t width = 3; width <= 40; ++width) {
        std::vector<float> mosaic(width * height);
        for (float& value : mosaic) value = sample(random);
        mosaic[width * 4 + width / 2] = std::numeric_limits<float>::quiet_NaN();
        mosaic[width * 2 + 1] = std::numeric_limits<float>::infinity();
        mosaic[width * 6 + width - 2] = -std::numeric_limits<float>::infinity();
        mosaic[width * 5 + 1] = -0.0f;
        mosaic[width * 5 + 2] = -0.0f;
        for (const fits::BayerPattern pattern : {fits::BayerPattern::Rggb, fits::BayerPattern::Gbrg}) {
            for (std::size_t phase = 0; phase < 4; ++phase) {
                const std::size_t x_offset = phase & 1, y_offset = phase >> 1;
                const std::vector<float> expected =
                    reference_rows(mosaic, width, height, pattern, x_offset, y_offset, gains);
                const CfaColours colours(pattern, x_offset, y_offset);
                for (const auto& [first_row, rows] : {std::pair<std::size_t, std::size_t>{0, height}, {1, 4}, {5, 4}}) {
                    for (const auto& [name, build] : builds) {
                        std::vector<float> out(rows * width * 3, 0.0f);
                        build(mosaic, width, height, colours, gains, first_row, out);
                        for (std::size_t r = 0; r < rows; ++r) {
                            const std::size_t y = first_row + r;
                            if (y == 0 || y + 1 == height) continue;
                            ASSERT_EQ(std::memcmp(&out[(r * width + 1) * 3], &expected[(y * width + 1) * 3],
                                                  (width - 2) * 3 * sizeof(float)),
                                      0)
                                << name << " width " << width << " row " << y << " phase " << phase;
                        }
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace vantu::stacking
