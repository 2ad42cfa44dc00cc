#pragma once

// The one image type of the stacking side: float32 samples, row-major, the channels of a
// pixel adjacent; sample (x, y, c) is at (y * width + x) * channels + c.

#include <cstddef>
#include <expected>
#include <span>

#include "base/buffer.hpp"
#include "stacking/stack_error.hpp"

namespace vantu::stacking {

class StackImage {
public:
    std::size_t width() const { return width_; }
    std::size_t height() const { return height_; }
    std::size_t channels() const { return channels_; }
    std::span<const float> samples() const { return samples_.span(); }
    std::span<float> samples() { return samples_.span(); }
    // Gives the samples away; the image is left empty.
    base::Buffer<float> take_samples() && { return std::move(samples_); }

private:
    friend std::expected<StackImage, StackError> new_stack_image(std::size_t, std::size_t, std::size_t,
                                                                 base::Buffer<float>);
    StackImage(std::size_t width, std::size_t height, std::size_t channels, base::Buffer<float> samples)
        : width_(width), height_(height), channels_(channels), samples_(std::move(samples)) {}

    std::size_t width_;
    std::size_t height_;
    std::size_t channels_;
    base::Buffer<float> samples_;
};

// The shape rules of a StackImage for `samples` values: width and height non-zero, channels
// 1 or 3, and exactly width * height * channels samples.
std::expected<void, StackError> check_stack_image_shape(std::size_t width, std::size_t height, std::size_t channels,
                                                        std::size_t samples);

// The only way a StackImage comes into being, on check_stack_image_shape's rules; a refused
// buffer is freed.
std::expected<StackImage, StackError> new_stack_image(std::size_t width, std::size_t height, std::size_t channels,
                                                      base::Buffer<float> samples);

}  // namespace vantu::stacking
