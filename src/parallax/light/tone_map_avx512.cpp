// The tone map built for AVX-512F, sixteen pixels a vector.
#include <immintrin.h>

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "parallax/light/tone_map_kernels.hpp"
#include "platform/processor/target_region.hpp"

VANTU_TARGET_BEGIN("avx512f")

namespace vantu::parallax::avx512_target {

constexpr std::size_t vector_lanes = 16;
using Floats = float __attribute__((vector_size(64)));
using Ints = std::int32_t __attribute__((vector_size(64)));

namespace {

// Pixels as they lie in memory.
void load_pixels(const float* in, Floats (&v)[3]) {
    for (std::size_t k = 0; k < 3; ++k) v[k] = (Floats)_mm512_loadu_ps(in + k * vector_lanes);
}

Floats positive(Floats value) { return value > 0.0f ? value : Floats{}; }

// From the 48 floats r0 g0 b0 r1 ... b15 in three vectors: each channel's first ten or eleven
// lanes from the first two vectors, the rest from the third.
void split_channels(const Floats (&v)[3], Floats (&out)[3]) {
    out[0] = __builtin_shufflevector(
        __builtin_shufflevector(v[0], v[1], 0, 3, 6, 9, 12, 15, 18, 21, 24, 27, 30, 0, 0, 0, 0, 0), v[2], 0, 1, 2, 3, 4,
        5, 6, 7, 8, 9, 10, 17, 20, 23, 26, 29);
    out[1] = __builtin_shufflevector(
        __builtin_shufflevector(v[0], v[1], 1, 4, 7, 10, 13, 16, 19, 22, 25, 28, 31, 0, 0, 0, 0, 0), v[2], 0, 1, 2, 3, 4,
        5, 6, 7, 8, 9, 10, 18, 21, 24, 27, 30);
    out[2] = __builtin_shufflevector(
        __builtin_shufflevector(v[0], v[1], 2, 5, 8, 11, 14, 17, 20, 23, 26, 29, 0, 0, 0, 0, 0, 0), v[2], 0, 1, 2, 3, 4,
        5, 6, 7, 8, 9, 16, 19, 22, 25, 28, 31);
}

void spread_scales(Floats s, Floats (&out)[3]) {
    out[0] = __builtin_shufflevector(s, s, 0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5);
    out[1] = __builtin_shufflevector(s, s, 5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10);
    out[2] = __builtin_shufflevector(s, s, 10, 11, 11, 11, 12, 12, 12, 13, 13, 13, 14, 14, 14, 15, 15, 15);
}

// The values are 0..255, so keeping each lane's low byte keeps them as they are.
void store_bytes(const Ints (&q)[3], std::uint8_t* out) {
    for (std::size_t k = 0; k < 3; ++k)
        _mm512_mask_cvtepi32_storeu_epi8(out + 16 * k, 0xFFFF, (__m512i)q[k]);
}

// Any bit set in any lane.
bool any_lane_set(Ints lanes) { return _mm512_test_epi32_mask((__m512i)lanes, (__m512i)lanes) != 0; }

}  // namespace

#include "parallax/light/tone_map_body.inl"

}  // namespace vantu::parallax::avx512_target

VANTU_TARGET_END
