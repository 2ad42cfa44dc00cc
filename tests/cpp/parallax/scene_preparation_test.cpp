/*
 * Runs build_prepared_scene offline on small flat images. A sample buffer that does not match the
 * image size must throw, while matching buffers must give a usable scene.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "parallax/pipeline/scene_preparation.hpp"

namespace vantu::parallax {
namespace {

struct NeverStop final : base::CancelPoll {
    bool should_stop() override { return false; }
};

// The sample count is separate from the sides so that a test can pass a buffer of the wrong
// length.
image_io::RgbFloatImage image(std::uint32_t width, std::uint32_t height, std::size_t samples) {
    image_io::RgbFloatImage out;
    out.width = width;
    out.height = height;
    out.samples = *base::Buffer<float>::allocate(samples);
    for (std::size_t i = 0; i < samples; ++i) out.samples[i] = 0.25f;
    return out;
}

core::Wcs tan_wcs() {
    core::Wcs wcs;
    wcs.crval = {10.0, 20.0};
    wcs.crpix = {8.0, 8.0};
    wcs.cd = {-2e-4, 0.0, 0.0, 2e-4};
    return wcs;
}

TEST(ScenePreparation, ImageWithoutThreeSamplesPerPixelIsAnInternalFailure) {
    ParallaxOptions options;
    // With the distance given and online off, the scene needs no network lookup to place its
    // background.
    options.scene.distance_pc = 100.0;
    options.scene.online = false;
    NeverStop cancel;
    // The first image is one sample short, 767 instead of 768.
    EXPECT_THROW(
        (void)build_prepared_scene(image(16, 16, 16 * 16 * 3 - 1), image(16, 16, 16 * 16 * 3), tan_wcs(), options,
                                   nullptr, cancel),
        std::logic_error);
    const auto prepared =
        build_prepared_scene(image(16, 16, 16 * 16 * 3), image(16, 16, 16 * 16 * 3), tan_wcs(), options, nullptr, cancel);
    ASSERT_TRUE(prepared.has_value());
    // Every sample is 0.25, so no star stands out.
    EXPECT_EQ(prepared->summary.detected_stars, 0u);
    EXPECT_EQ(prepared->width, 16u);
    EXPECT_TRUE(prepared->scene.planes->empty());
    EXPECT_EQ(prepared->scene.far_pc, 100.0);
}

}  // namespace
}  // namespace vantu::parallax
