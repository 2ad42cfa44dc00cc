// The tone map for any x86-64 processor (SSE2), four pixels a vector.
#include <emmintrin.h>

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "parallax/light/tone_map_kernels.hpp"

namespace vantu::parallax::baseline_target {

constexpr std::size_t vector_lanes = 4;
using Floats = float __attribute__((vector_size(16)));
using Ints = std::int32_t __attribute__((vector_size(16)));

namespace {

// Pixels as they lie in memory.
void load_pixels(const float* in, Floats (&v)[3]) {
    for (std::size_t k = 0; k < 3; ++k) v[k] = (Floats)_mm_loadu_ps(in + k * vector_lanes);
}

// maxps gives its second operand where the first is NaN or both are zeros: NaN and -0 give 0.
Floats positive(Floats value) { return (Floats)_mm_max_ps((__m128)value, _mm_setzero_ps()); }

// From r0 g0 b0 r1 | g1 b1 r2 g2 | b2 r3 g3 b3.
void split_channels(const Floats (&v)[3], Floats (&out)[3]) {
    out[0] = __builtin_shufflevector(__builtin_shufflevector(v[0], v[1], 0, 3, 6, 0), v[2], 0, 1, 2, 5);
    out[1] = __builtin_shufflevector(__builtin_shufflevector(v[0], v[1], 1, 4, 7, 0), v[2], 0, 1, 2, 6);
    out[2] = __builtin_shufflevector(__builtin_shufflevector(v[0], v[1], 2, 5, 0, 0), v[2], 0, 1, 4, 7);
}

void spread_scales(Floats s, Floats (&out)[3]) {
    out[0] = __builtin_shufflevector(s, s, 0, 0, 0, 1);
    out[1] = __builtin_shufflevector(s, s, 1, 1, 2, 2);
    out[2] = __builtin_shufflevector(s, s, 2, 3, 3, 3);
}

// The values are 0..255, so the saturating packs keep them as they are.
void store_bytes(const Ints (&q)[3], std::uint8_t* out) {
    const __m128i first = _mm_packus_epi16(_mm_packs_epi32((__m128i)q[0], (__m128i)q[1]),
                                           _mm_packs_epi32((__m128i)q[2], (__m128i)q[2]));
    alignas(16) std::uint8_t packed[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(packed), first);
    __builtin_memcpy(out, packed, 12);
}

// Any bit set in any lane.
bool any_lane_set(Ints lanes) {
    return _mm_movemask_epi8(_mm_cmpeq_epi8((__m128i)lanes, _mm_setzero_si128())) != 0xFFFF;
}

}  // namespace

#include "parallax/light/tone_map_body.inl"

}  // namespace vantu::parallax::baseline_target
