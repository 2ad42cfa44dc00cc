/*
 * Checks that an image is built only from consistent dimensions and sample counts, and that its
 * buffer is moved in and out without a copy.
 */
#include "stacking/stack_image.hpp"

#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace vantu::stacking {
namespace {

// Returns the error text, or an empty string if the image was accepted, which then fails the
// caller's comparison as well.
std::string refusal(std::size_t width, std::size_t height, std::size_t channels, std::size_t samples) {
    auto image = new_stack_image(width, height, channels, base::filled_buffer(samples, 0.0f));
    EXPECT_FALSE(image.has_value());
    return image ? std::string() : image.error().display();
}

TEST(StackImage, ChecksRunInOrder) {
    const std::string dimensions = "invalid image: dimensions must be non-zero and channels must be 1 or 3";
    EXPECT_EQ(refusal(0, 4, 1, 0), dimensions);
    EXPECT_EQ(refusal(4, 0, 3, 0), dimensions);
    // 32 samples would match 4 x 4 x 2, so only the channel count can be at fault.
    EXPECT_EQ(refusal(4, 4, 2, 32), dimensions);
    // Half the maximum still fits, but three times that does not. The empty buffer shows that
    // overflow is reported before the sample count is compared.
    constexpr std::size_t huge = std::numeric_limits<std::size_t>::max() / 2;
    EXPECT_EQ(refusal(huge, 3, 1, 0), "invalid image: image dimensions overflow");
    // width * height fits, the channel product does not
    EXPECT_EQ(refusal(huge / 2, 2, 3, 0), "invalid image: image dimensions overflow");
    EXPECT_EQ(refusal(10, 10, 1, 200), "invalid image: pixel buffer has 200 samples; expected 100");
    EXPECT_EQ(refusal(2, 2, 3, 11), "invalid image: pixel buffer has 11 samples; expected 12");
}

TEST(StackImage, KeepsTheBufferUnchanged) {
    base::Buffer<float> samples = base::copied_buffer<float>(std::vector<float>{1, 2, 3, 4, 5, 6});
    // Taken before the move, so that equal addresses later prove the same storage is in use.
    const float* data = samples.data();
    auto image = new_stack_image(2, 1, 3, std::move(samples));
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->width(), 2u);
    EXPECT_EQ(image->height(), 1u);
    EXPECT_EQ(image->channels(), 3u);
    EXPECT_EQ(image->samples().data(), data);
    base::Buffer<float> taken = std::move(*image).take_samples();
    EXPECT_EQ(taken.data(), data);
}

}  // namespace
}  // namespace vantu::stacking
