// The tone map built for avx2, eight pixels a vector.
#include <immintrin.h>

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "parallax/light/tone_map_kernels.hpp"
#include "platform/processor/target_region.hpp"

VANTU_TARGET_BEGIN("avx2")

namespace vantu::parallax::avx2_target {

constexpr std::size_t vector_lanes = 8;
using Floats = float __attribute__((vector_size(32)));
using Ints = std::int32_t __attribute__((vector_size(32)));

namespace {

// Pixels 0-3 in the low halves of the three vectors and 4-7 in the high halves, so that no
// shuffle crosses halves (slow on processors that work a vector as two halves):
// r0 g0 b0 r1 | r4 g4 b4 r5, g1 b1 r2 g2 | g5 b5 r6 g6, b2 r3 g3 b3 | b6 r7 g7 b7.
void load_pixels(const float* in, Floats (&v)[3]) {
    for (std::size_t k = 0; k < 3; ++k) v[k] = (Floats)_mm256_loadu2_m128(in + 12 + 4 * k, in + 4 * k);
}

// maxps gives its second operand where the first is NaN or both are zeros: NaN and -0 give 0.
Floats positive(Floats value) { return (Floats)_mm256_max_ps((__m256)value, _mm256_setzero_ps()); }

void split_channels(const Floats (&v)[3], Floats (&out)[3]) {
    out[0] = __builtin_shufflevector(__builtin_shufflevector(v[0], v[1], 0, 3, 10, 0, 4, 7, 14, 4), v[2], 0, 1, 2, 9,
                                     4, 5, 6, 13);
    out[1] = __builtin_shufflevector(__builtin_shufflevector(v[0], v[1], 1, 8, 11, 0, 5, 12, 15, 4), v[2], 0, 1, 2,
                                     10, 4, 5, 6, 14);
    out[2] = __builtin_shufflevector(__builtin_shufflevector(v[0], v[1], 2, 9, 0, 0, 6, 13, 4, 4), v[2], 0, 1, 8, 11,
                                     4, 5, 12, 15);
}

void spread_scales(Floats s, Floats (&out)[3]) {
    out[0] = __builtin_shufflevector(s, s, 0, 0, 0, 1, 4, 4, 4, 5);
    out[1] = __builtin_shufflevector(s, s, 1, 1, 2, 2, 5, 5, 6, 6);
    out[2] = __builtin_shufflevector(s, s, 2, 3, 3, 3, 6, 7, 7, 7);
}

// The values are 0..255, so the saturating packs keep them as they are; each half then
// holds its four pixels' twelve bytes first.
void store_bytes(const Ints (&q)[3], std::uint8_t* out) {
    const __m256i words = _mm256_packs_epi32((__m256i)q[0], (__m256i)q[1]);
    const __m256i last_words = _mm256_packs_epi32((__m256i)q[2], (__m256i)q[2]);
    const __m256i packed = _mm256_packus_epi16(words, last_words);
    const __m128i high = _mm256_extracti128_si256(packed, 1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(packed));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 12), high);
    const auto last = static_cast<std::uint32_t>(_mm_extract_epi32(high, 2));
    __builtin_memcpy(out + 20, &last, 4);
}

// Any bit set in any lane.
bool any_lane_set(Ints lanes) { return !_mm256_testz_si256((__m256i)lanes, (__m256i)lanes); }

}  // namespace

#include "parallax/light/tone_map_body.inl"

}  // namespace vantu::parallax::avx2_target

VANTU_TARGET_END
