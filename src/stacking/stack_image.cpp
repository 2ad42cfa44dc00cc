/*
 * Validates an image's dimensions against its buffer and builds the image only once they agree, so
 * indexing within width, height and channels stays inside the samples.
 */
#include "stacking/stack_image.hpp"

#include <string>

#include "base/checked.hpp"

namespace vantu::stacking {

std::expected<void, StackError> check_stack_image_shape(std::size_t width, std::size_t height, std::size_t channels,
                                                        std::size_t samples) {
    if (width == 0 || height == 0 || (channels != 1 && channels != 3))
        return std::unexpected(StackError::invalid_image("dimensions must be non-zero and channels must be 1 or 3"));
    // A plain product could wrap and match a small buffer: with 64-bit sizes, 2^32 by 2^32 by 1
    // gives 0, which an empty buffer would satisfy.
    const auto expected = base::checked_mul(width, height, channels);
    if (!expected) return std::unexpected(StackError::invalid_image("image dimensions overflow"));
    if (samples != *expected)
        return std::unexpected(StackError::invalid_image("pixel buffer has " + std::to_string(samples) +
                                                         " samples; expected " + std::to_string(*expected)));
    return {};
}

std::expected<StackImage, StackError> new_stack_image(std::size_t width, std::size_t height, std::size_t channels,
                                                      base::Buffer<float> samples) {
    // The size has to be read before the buffer is moved into the image below.
    if (auto shape = check_stack_image_shape(width, height, channels, samples.size()); !shape)
        return std::unexpected(std::move(shape).error());
    return StackImage(width, height, channels, std::move(samples));
}

}  // namespace vantu::stacking
