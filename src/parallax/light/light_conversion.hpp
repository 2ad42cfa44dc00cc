#pragma once

// The two directions between stretched display pixels and light. Light inverts the soft
// saturation 1 - e^-m with which finished frames go back to bytes, scaling all three channels
// of a pixel by one factor so that hue survives.

#include <cstddef>
#include <cstdint>
#include <span>

#include "parallax/light/light_image.hpp"

namespace vantu::parallax {

// `samples` holds three interleaved channels per pixel; the pixel count is samples / 3 (a
// remainder is ignored). Width and height are copied as given. Runs on the pool.
LightImage display_to_light(std::span<const float> samples, std::size_t width, std::size_t height);

// Writes three bytes per pixel for min(light.size(), bytes.size() / 3) pixels. Runs on the pool.
void tone_map_light_chunk(std::span<const LightPixel> light, std::span<std::uint8_t> bytes);

// The bytes of `count` pixels on the calling thread; each pixel's bytes depend on it alone.
void tone_map_light_pixels(const LightPixel* light, std::size_t count, std::uint8_t* bytes);

}  // namespace vantu::parallax
