#include "parallax/light/light_conversion.hpp"

#include <emmintrin.h>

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

f32x4 positive(f32x4 value) { return value > 0.0f ? value : f32x4{}; }

float positive(float value) { return value > 0.0f ? value : 0.0f; }

// The scale of a pixel whose largest positive channel is m, from e = e^-m.
f32x4 light_scale(f32x4 m, f32x4 e) { return m > 0.0f ? (1.0f - e) / m : f32x4{}; }

// As std::min(255, std::max(0, channel * scale * 255 + 0.5)), truncated; NaN gives 0.
i32x4 channel_bytes(f32x4 channel, f32x4 scale) {
    const f32x4 scaled = positive(channel) * scale * 255.0f + 0.5f;
    const f32x4 low = f32x4{} < scaled ? scaled : f32x4{};
    const f32x4 top = f32x4{} + 255.0f;
    return __builtin_convertvector(low < top ? low : top, i32x4);
}

}  // namespace

// Each pixel's channels are scaled by (1 - e^-m) / m, m the largest positive channel (0 bytes
// when none is). A block is worked through in passes that keep the exponential, a library
// call, apart from the vector arithmetic, which takes four pixels (twelve interleaved
// channels) at a time.
void tone_map_light_pixels(const LightPixel* light, std::size_t count, std::uint8_t* out) {
    constexpr std::size_t block = 256;
    alignas(16) float largest[block];
    alignas(16) float fading[block];
    const auto* channels = reinterpret_cast<const float*>(light);
    for (std::size_t start = 0; start < count; start += block) {
        const std::size_t n = std::min(block, count - start);
        const std::size_t quads = n / 4 * 4;
        const float* in = channels + 3 * start;
        std::uint8_t* bytes = out + 3 * start;
        for (std::size_t i = 0; i < quads; i += 4) {
            f32x4 v[3];
            __builtin_memcpy(v, in + 3 * i, sizeof v);
            const f32x4 r = positive(f32x4{v[0][0], v[0][3], v[1][2], v[2][1]});
            const f32x4 g = positive(f32x4{v[0][1], v[1][0], v[1][3], v[2][2]});
            const f32x4 b = positive(f32x4{v[0][2], v[1][1], v[2][0], v[2][3]});
            const f32x4 rg = r > g ? r : g;
            const f32x4 m = rg > b ? rg : b;
            __builtin_memcpy(largest + i, &m, sizeof m);
        }
        for (std::size_t i = 0; i < quads; ++i) fading[i] = std::exp(-largest[i]);
        for (std::size_t i = 0; i < quads; i += 4) {
            f32x4 m, e, v[3];
            __builtin_memcpy(&m, largest + i, sizeof m);
            __builtin_memcpy(&e, fading + i, sizeof e);
            __builtin_memcpy(v, in + 3 * i, sizeof v);
            const f32x4 s = light_scale(m, e);
            // The scales laid out as the channels are: s0 s0 s0 s1 | s1 s1 s2 s2 | s2 s3 s3 s3.
            const __m128i q0 = (__m128i)channel_bytes(v[0], __builtin_shufflevector(s, s, 0, 0, 0, 1));
            const __m128i q1 = (__m128i)channel_bytes(v[1], __builtin_shufflevector(s, s, 1, 1, 2, 2));
            const __m128i q2 = (__m128i)channel_bytes(v[2], __builtin_shufflevector(s, s, 2, 3, 3, 3));
            // The values are 0..255, so the saturating packs keep them as they are.
            alignas(16) std::uint8_t packed[16];
            _mm_store_si128(reinterpret_cast<__m128i*>(packed),
                            _mm_packus_epi16(_mm_packs_epi32(q0, q1), _mm_packs_epi32(q2, q2)));
            __builtin_memcpy(bytes + 3 * i, packed, 12);
        }
        for (std::size_t i = quads; i < n; ++i) {
            const float* p = in + 3 * i;
            const float m = std::max({positive(p[0]), positive(p[1]), positive(p[2])});
            const float s = m > 0.0f ? (1.0f - std::exp(-m)) / m : 0.0f;
            for (std::size_t c = 0; c < 3; ++c)
                bytes[3 * i + c] = static_cast<std::uint8_t>(
                    std::min(255.0f, std::max(0.0f, positive(p[c]) * s * 255.0f + 0.5f)));
        }
    }
}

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
        tone_map_light_pixels(light.data() + begin, end - begin, bytes.data() + 3 * begin);
    });
}

}  // namespace vantu::parallax
