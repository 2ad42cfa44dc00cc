/*
 * Pins down sample_light_bilinear inside an image, across its border and for coordinates that are
 * not finite. Whole-number coordinates are texel centres, and pixels are stored row by row.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "parallax/light/light_sampling.hpp"
#include "parallax_test_scene.hpp"

namespace vantu::parallax {
namespace {

TEST(LightSampling, InteriorIsTheBilinearMixAndTexelCentresAreExact) {
    const LightImage image = test_scene::patterned_light(7, 5);
    const LightPixel centre = sample_light_bilinear(image, 3.0f, 2.0f);
    EXPECT_EQ(centre, image.pixels[2 * 7 + 3]);
    // The fractions 0.25 and 0.5 weight columns 2 and 3 by 0.75 and 0.25, and rows 1 and 2
    // equally.
    const LightPixel mixed = sample_light_bilinear(image, 2.25f, 1.5f);
    for (int c = 0; c < 3; ++c) {
        const auto at = [&](int x, int y) { return image.pixels[y * 7 + x][c]; };
        const float expected = 0.5f * (0.75f * at(2, 1) + 0.25f * at(3, 1)) + 0.5f * (0.75f * at(2, 2) + 0.25f * at(3, 2));
        EXPECT_NEAR(mixed[c], expected, 1e-6f);
    }
}

TEST(LightSampling, TexelsOutsideCountAsBlack) {
    const LightImage image = test_scene::uniform_light(4, 3, {2.0f, 4.0f, 8.0f});
    EXPECT_EQ(sample_light_bilinear(image, -0.5f, 1.0f), (LightPixel{1.0f, 2.0f, 4.0f}));
    EXPECT_EQ(sample_light_bilinear(image, 3.0f, 2.5f), (LightPixel{1.0f, 2.0f, 4.0f}));
    EXPECT_EQ(sample_light_bilinear(image, -0.5f, -0.5f), (LightPixel{0.5f, 1.0f, 2.0f}));
    EXPECT_EQ(sample_light_bilinear(image, 3.75f, 1.0f), (LightPixel{0.5f, 1.0f, 2.0f}));
    for (float far : {-1.0f, 4.0f, -1e30f, 1e30f, std::numeric_limits<float>::infinity()})
        EXPECT_EQ(sample_light_bilinear(image, far, 1.0f), (LightPixel{0.0f, 0.0f, 0.0f})) << far;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // NaN on both axes reads the first texel.
    EXPECT_EQ(sample_light_bilinear(image, nan, nan), image.pixels[0]);
    const LightImage empty;
    EXPECT_EQ(sample_light_bilinear(empty, 0.0f, 0.0f), (LightPixel{0.0f, 0.0f, 0.0f}));
}

}  // namespace
}  // namespace vantu::parallax
