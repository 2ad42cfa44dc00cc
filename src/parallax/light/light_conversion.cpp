#include "parallax/light/light_conversion.hpp"

#include <algorithm>
#include <cmath>

#include "base/natural_log.hpp"
#include "platform/thread_pool.hpp"

namespace vantu::parallax {
namespace {

constexpr std::size_t pixel_grain = 16384;
// 1 - 2^-16: the brightest display value whose light stays finite.
constexpr float brightest_display = 0.9999847412109375f;

float display_channel(float value) { return std::isnan(value) ? 0.0f : std::clamp(value, 0.0f, 1.0f); }

LightPixel pixel_light(const float* rgb) {
    const float r = display_channel(rgb[0]);
    const float g = display_channel(rgb[1]);
    const float b = display_channel(rgb[2]);
    const float brightest = std::max({r, g, b});
    if (!(brightest > 0.0f)) return {0.0f, 0.0f, 0.0f};
    const float capped = std::min(brightest, brightest_display);
    // The log is taken in double and rounded once, so every build gives the same bits.
    const float m = static_cast<float>(-base::natural_log(static_cast<double>(1.0f - capped)));
    return {r * m / brightest, g * m / brightest, b * m / brightest};
}

using f32x4 = float __attribute__((vector_size(4 * sizeof(float))));
using i32x4 = std::int32_t __attribute__((vector_size(4 * sizeof(std::int32_t))));
using u8x4 = std::uint8_t __attribute__((vector_size(4)));

f32x4 positive(f32x4 value) { return value > 0.0f ? value : f32x4{}; }

// Bytes of `count` pixels. Each pixel's channels are scaled by (1 - e^-m) / m, m the largest
// positive channel (0 bytes when none is). A block is worked through in passes that keep the
// exponential, a library call, apart from the vector arithmetic; a scale of 0 gives the 0
// bytes of a dark pixel.
void tone_map_pixels(const LightPixel* light, std::size_t count, std::uint8_t* out) {
    constexpr std::size_t block = 256;
    float largest[block], scale[3 * block];
    const auto* channels = reinterpret_cast<const float*>(light);
    for (std::size_t start = 0; start < count; start += block) {
        const std::size_t n = std::min(block, count - start);
        const float* in = channels + 3 * start;
        std::size_t i = 0;
        for (; i + 4 <= n; i += 4) {
            f32x4 v[3];
            __builtin_memcpy(v, in + 3 * i, sizeof v);
            const f32x4 r = positive(f32x4{v[0][0], v[0][3], v[1][2], v[2][1]});
            const f32x4 g = positive(f32x4{v[0][1], v[1][0], v[1][3], v[2][2]});
            const f32x4 b = positive(f32x4{v[0][2], v[1][1], v[2][0], v[2][3]});
            const f32x4 rg = r > g ? r : g;
            const f32x4 m = rg > b ? rg : b;
            __builtin_memcpy(largest + i, &m, sizeof m);
        }
        for (; i < n; ++i) {
            const float* p = in + 3 * i;
            largest[i] = std::max({p[0] > 0.0f ? p[0] : 0.0f, p[1] > 0.0f ? p[1] : 0.0f, p[2] > 0.0f ? p[2] : 0.0f});
        }
        for (i = 0; i < n; ++i) {
            const float m = largest[i];
            const float s = m > 0.0f ? (1.0f - std::exp(-m)) / m : 0.0f;
            scale[3 * i] = scale[3 * i + 1] = scale[3 * i + 2] = s;
        }
        std::uint8_t* bytes = out + 3 * start;
        const f32x4 zero = {}, top = zero + 255.0f;
        std::size_t j = 0;
        for (; j + 4 <= 3 * n; j += 4) {
            f32x4 c, k;
            __builtin_memcpy(&c, in + j, sizeof c);
            __builtin_memcpy(&k, scale + j, sizeof k);
            const f32x4 scaled = positive(c) * k * 255.0f + 0.5f;
            // As std::min(255, std::max(0, scaled)).
            const f32x4 low = zero < scaled ? scaled : zero;
            const u8x4 quad = __builtin_convertvector(__builtin_convertvector(low < top ? low : top, i32x4), u8x4);
            __builtin_memcpy(bytes + j, &quad, sizeof quad);
        }
        for (; j < 3 * n; ++j) {
            const float c = in[j] > 0.0f ? in[j] : 0.0f;
            bytes[j] = static_cast<std::uint8_t>(std::min(255.0f, std::max(0.0f, c * scale[j] * 255.0f + 0.5f)));
        }
    }
}

}  // namespace

LightImage display_to_light(std::span<const float> samples, std::size_t width, std::size_t height) {
    LightImage image;
    image.width = width;
    image.height = height;
    image.pixels.resize(samples.size() / 3);
    platform::parallel_for(image.pixels.size(), pixel_grain, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) image.pixels[i] = pixel_light(samples.data() + 3 * i);
    });
    return image;
}

void tone_map_light_chunk(std::span<const LightPixel> light, std::span<std::uint8_t> bytes) {
    const std::size_t count = std::min(light.size(), bytes.size() / 3);
    platform::parallel_for(count, pixel_grain, [&](std::size_t begin, std::size_t end) {
        tone_map_pixels(light.data() + begin, end - begin, bytes.data() + 3 * begin);
    });
}

}  // namespace vantu::parallax
