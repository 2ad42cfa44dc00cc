/*
 * Converts display samples to light and light to bytes. Each pixel is worked out from its own
 * three channels, so the pool may split either direction between any two pixels without changing
 * the result.
 */
#include "parallax/light/light_conversion.hpp"

#include <algorithm>
#include <cmath>

#include "base/natural_log.hpp"
#include "parallax/light/tone_map_kernels.hpp"
#include "platform/threads/thread_pool.hpp"

namespace vantu::parallax {
namespace {

constexpr std::size_t pixel_grain = 16384;
// 1 - 2^-16: the brightest display value whose light stays finite.
constexpr float brightest_display = 0.9999847412109375f;

// NaN is tested first because clamp would return it unchanged.
float display_channel(float value) { return std::isnan(value) ? 0.0f : std::clamp(value, 0.0f, 1.0f); }

LightPixel pixel_light(const float* rgb) {
    const float r = display_channel(rgb[0]);
    const float g = display_channel(rgb[1]);
    const float b = display_channel(rgb[2]);
    const float brightest = std::max({r, g, b});
    if (!(brightest > 0.0f)) return {0.0f, 0.0f, 0.0f};
    // The cap applies only inside the log: for a brightest channel of 1, 1 - capped is 2^-16 and m
    // is about 11.09. Below the cap, (0.5, 0.25, 0) gives m = 0.693 and light (0.693, 0.347, 0).
    const float capped = std::min(brightest, brightest_display);
    // The log is taken in double and rounded once, so every build gives the same bits.
    const float m = static_cast<float>(-base::natural_log(static_cast<double>(1.0f - capped)));
    return {r * m / brightest, g * m / brightest, b * m / brightest};
}

}  // namespace

void tone_map_light_pixels(const LightPixel* light, std::size_t count, std::uint8_t* bytes) {
    tone_map_kernel()(light, count, bytes);
}

LightImage display_to_light(std::span<const float> samples, std::size_t width, std::size_t height) {
    LightImage image;
    image.width = width;
    image.height = height;
    // resize leaves the new pixels uninitialised; the loop below writes each one.
    image.pixels.resize(samples.size() / 3);
    platform::parallel_for(image.pixels.size(), pixel_grain, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) image.pixels[i] = pixel_light(samples.data() + 3 * i);
    });
    return image;
}

void tone_map_light_chunk(std::span<const LightPixel> light, std::span<std::uint8_t> bytes) {
    const std::size_t count = std::min(light.size(), bytes.size() / 3);
    platform::parallel_for(count, pixel_grain, [&](std::size_t begin, std::size_t end) {
        tone_map_light_pixels(light.data() + begin, end - begin, bytes.data() + 3 * begin);
    });
}

}  // namespace vantu::parallax
