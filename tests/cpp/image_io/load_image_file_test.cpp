/*
 * Checks that an image already in memory passes through loading with its size and sample buffer
 * intact.
 */
#include "image_io/load_image_file.hpp"

#include <gtest/gtest.h>

namespace vantu::image_io {
namespace {

TEST(LoadImageFile, ImageSourceIsReturnedAsItIs) {
    auto samples = base::Buffer<float>::allocate(6);
    ASSERT_TRUE(samples);
    for (std::size_t i = 0; i < 6; ++i) (*samples)[i] = static_cast<float>(i);
    // Noted before the move, which takes the buffer out of samples.
    const float* memory = samples->data();
    auto loaded = load_image_file(RgbFloatImage{2, 1, std::move(*samples)});
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->width, 2u);
    EXPECT_EQ(loaded->height, 1u);
    EXPECT_EQ(loaded->samples.data(), memory);  // not copied
}

}  // namespace
}  // namespace vantu::image_io
