#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "parallax/light/tone_map_kernels.hpp"

namespace vantu::parallax {
namespace {

using platform::CpuTarget;

// The tone map of one pixel through the library's exponential, as every build must give it.
void library_bytes(const LightPixel& pixel, std::uint8_t* bytes) {
    const auto positive = [](float value) { return value > 0.0f ? value : 0.0f; };
    const float m = std::max({positive(pixel[0]), positive(pixel[1]), positive(pixel[2])});
    const float s = m > 0.0f ? (1.0f - std::exp(-m)) / m : 0.0f;
    for (int c = 0; c < 3; ++c)
        bytes[c] = static_cast<std::uint8_t>(std::min(255.0f, std::max(0.0f, positive(pixel[c]) * s * 255.0f + 0.5f)));
}

// Pixels whose second channel lands within a few floats of each byte boundary, where the
// fast exponential cannot decide and the library's must.
std::vector<LightPixel> boundary_pixels() {
    std::vector<LightPixel> pixels;
    for (const float m : {1e-6f, 0.01f, 0.3f, 1.0f, 2.5f, 11.0f, 40.0f}) {
        const float s = (1.0f - std::exp(-m)) / m;
        for (int byte = 1; byte < 256; byte += 7) {
            float c = (static_cast<float>(byte) - 0.5f) / 255.0f / s;
            for (int step = 0; step < 6; ++step) c = std::nextafter(c, 0.0f);
            for (int step = 0; step < 12 && c <= m; ++step, c = std::nextafter(c, m))
                pixels.push_back({m, c, 0.5f * c});
        }
    }
    return pixels;
}

// Light with the special values the tone map must take: NaN, infinities, negatives, zero
// signs, subnormals and values past the fast exponential's range.
std::vector<LightPixel> mixed_pixels(std::size_t count) {
    std::mt19937 random(11);
    std::exponential_distribution<float> light(0.8f);
    const float inf = std::numeric_limits<float>::infinity();
    const float specials[] = {std::numeric_limits<float>::quiet_NaN(), inf, -inf, -0.0f, 0.0f, 1e-45f, 1e-38f, -2.0f,
                              86.99f, 87.0f, 87.01f, 104.0f, 1e30f};
    std::vector<LightPixel> pixels(count);
    for (LightPixel& pixel : pixels)
        for (float& channel : pixel)
            channel = random() % 8 == 0 ? specials[random() % std::size(specials)] : light(random);
    return pixels;
}

TEST(ToneMapKernels, EveryBuildGivesTheLibraryExponentialsBytes) {
    std::vector<LightPixel> pixels = boundary_pixels();
    const std::vector<LightPixel> mixed = mixed_pixels(4099);
    pixels.insert(pixels.end(), mixed.begin(), mixed.end());
    std::vector<std::uint8_t> expected(3 * pixels.size());
    for (std::size_t i = 0; i < pixels.size(); ++i) library_bytes(pixels[i], expected.data() + 3 * i);
    int builds = 0;
    for (CpuTarget target : {CpuTarget::avx512, CpuTarget::avx2, CpuTarget::baseline}) {
        const ToneMapKernel kernel = tone_map_kernel_for(target);
        if (kernel == nullptr) continue;
        ++builds;
        std::vector<std::uint8_t> bytes(expected.size());
        kernel(pixels.data(), pixels.size(), bytes.data());
        EXPECT_EQ(bytes, expected) << static_cast<int>(target);
        // Short runs from every start take the vector and one-by-one paths in turn.
        for (std::size_t count : {0, 1, 3, 7, 8, 9, 15, 16, 17, 31, 33})
            for (std::size_t start = 0; start < 9; ++start) {
                std::vector<std::uint8_t> run(3 * count + 1, 0xA5);
                kernel(pixels.data() + start, count, run.data());
                EXPECT_TRUE(std::equal(run.begin(), run.end() - 1, expected.begin() + 3 * start))
                    << static_cast<int>(target) << " " << count << " " << start;
                EXPECT_EQ(run.back(), 0xA5);
            }
    }
    EXPECT_GE(builds, 1);
}

}  // namespace
}  // namespace vantu::parallax
