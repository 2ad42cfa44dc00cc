#pragma once

// The image colour calibration and composition read: interleaved float32 samples laid out as
// in a StackImage, owned by the caller, so an entry's copy of an array need not be zeroed first.

#include <cstddef>
#include <span>

#include "stacking/stack_image.hpp"

namespace vantu::stacking {

class ColorImage {
public:
    // `samples` holds width × height × channels values.
    ColorImage(std::span<const float> samples, std::size_t width, std::size_t height, std::size_t channels)
        : samples_(samples), width_(width), height_(height), channels_(channels) {}
    ColorImage(const StackImage& image)  // NOLINT(google-explicit-constructor)
        : ColorImage(image.samples(), image.width(), image.height(), image.channels()) {}

    std::size_t width() const { return width_; }
    std::size_t height() const { return height_; }
    std::size_t channels() const { return channels_; }
    std::span<const float> samples() const { return samples_; }

private:
    std::span<const float> samples_;
    std::size_t width_;
    std::size_t height_;
    std::size_t channels_;
};

}  // namespace vantu::stacking
