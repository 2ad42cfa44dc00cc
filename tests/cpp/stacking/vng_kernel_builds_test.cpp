/*
 * Holds the vector builds of the demosaic row kernel to the baseline's output, and checks that the
 * row entry point leaves its output untouched for an image that is too small. A kernel reads the
 * whole mosaic but writes only the requested band, three floats per pixel, with the band's first
 * row at the start of the output.
 */
#include "stacking/demosaic/vng_kernel.hpp"

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace vantu::stacking {
namespace {

// Every vector build against the baseline, bit for bit, on every width from 5 to 33 and bands
// that start on any row, the gains divided out.
TEST(VngKernel, BuildsAgreeOnEveryWidthAndStart) {
    std::vector<std::pair<const char*, VngRowsKernel>> builds;
    for (const auto target : {platform::CpuTarget::avx2, platform::CpuTarget::avx512})
        if (const VngRowsKernel build = vng_kernel_for(target)) builds.emplace_back(platform::cpu_target_name(target), build);
    if (builds.empty()) GTEST_SKIP() << "no vector build on this processor";
    const VngRowsKernel baseline = vng_kernel_for(platform::CpuTarget::baseline);
    ASSERT_NE(baseline, nullptr);
    std::mt19937 random(106);
    std::uniform_real_distribution<float> sample(0.0f, 1000.0f);
    const std::size_t height = 13;
    const std::array<float, 3> gains = {1.37f, 1.0f, 0.71f};
    for (std::size_t width = 5; width <= 33; ++width) {
        std::vector<float> mosaic(width * height);
        for (float& value : mosaic) value = sample(random);
        // Non-finite samples sit in three different rows, so the builds must also agree on how NaN
        // and infinity pass through their comparisons and sums. Column 3 exists even at the
        // smallest width, 5.
        mosaic[width * 6 + width / 2] = std::numeric_limits<float>::quiet_NaN();
        mosaic[width * 3 + 2] = std::numeric_limits<float>::infinity();
        mosaic[width * 4 + 3] = -std::numeric_limits<float>::infinity();
        for (const fits::BayerPattern pattern : {fits::BayerPattern::Rggb, fits::BayerPattern::Gbrg}) {
            // The two offsets vary with the width so that the loop meets all four combinations:
            // width 5 gives 1 and 0, 6 gives 0 and 1, 8 gives 0 and 0, 9 gives 1 and 1.
            const BayerLayout layout{pattern, width % 2, width % 3 == 0 ? 1u : 0u};
            // The bands are the whole image, two inside it, and rows 11 and 12, which end on the
            // last row.
            for (const auto& [first_row, rows] : {std::pair<std::size_t, std::size_t>{0, height}, {1, 4}, {3, 7}, {11, 2}}) {
                std::vector<float> a(rows * width * 3);
                baseline(mosaic, width, height, layout, gains, first_row, a);
                for (const auto& [name, build] : builds) {
                    std::vector<float> b(rows * width * 3);
                    build(mosaic, width, height, layout, gains, first_row, b);
                    // Bytes are compared because NaN never equals itself as a float, and because
                    // 0.0 and -0.0 would count as equal.
                    ASSERT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0)
                        << name << " width " << width << " first row " << first_row;
                }
            }
        }
    }
}

TEST(VngKernel, LeavesTooSmallImagesAlone) {
    // Four columns is one fewer than the narrowest width compared above.
    const std::vector<float> mosaic(4 * 9, 1.0f);
    std::vector<float> out(9 * 4 * 3, 0.0f);
    vng_demosaic_rows(mosaic, 4, 9, BayerLayout{fits::BayerPattern::Rggb, 0, 0}, {1.0f, 1.0f, 1.0f}, 0, out);
    for (float value : out) EXPECT_EQ(value, 0.0f);
}

}  // namespace
}  // namespace vantu::stacking
