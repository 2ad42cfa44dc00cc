// Resampling groups on AVX-512F: sixteen pixels, their positions in two sets of eight double
// lanes, masks in mask registers.
#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "platform/processor/target_region.hpp"
#include "stacking/resampling/lanczos3_table.hpp"
#include "stacking/resampling/resampling_groups.hpp"

// gcc 12 takes the undefined pass-through operand of the unmasked intrinsics for an
// uninitialised read; clang has no such warning and refuses its name.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// Only AVX-512F is enabled here, so each intrinsic below has to belong to that subset. The
// ordinary headers stay above this line and are built for the baseline processor, while the shared
// body is included inside the region.
VANTU_TARGET_BEGIN("avx512f")

namespace vantu::stacking::avx512 {
namespace {

constexpr const char* target_name = "avx512";

// The set of lane operations the included body is built on, under the same names as the AVX2
// struct. Masks here are one bit per lane rather than a vector, which is why they need their own
// spread below.
struct Lanes {
    static constexpr std::size_t count = 16;
    using Floats = __m512;
    using Mask = __mmask16;
    using Ints = __m512i;
    // Half a group's positions.
    using Doubles = __m512d;
    using DoubleMask = std::int64_t __attribute__((vector_size(64)));
    using HalfInts = std::int32_t __attribute__((vector_size(32)));
    using HalfFloats = __m256;

    static Ints joined(HalfInts low, HalfInts high) {
        // The cast leaves the upper eight lanes undefined, and the insert then fills them, so low
        // ends up in lanes 0 to 7 and high in lanes 8 to 15.
        return _mm512_inserti64x4(_mm512_castsi256_si512(__m256i(low)), __m256i(high), 1);
    }
    static Floats joined(HalfFloats low, HalfFloats high) {
        // Goes through double lanes because the insert of eight floats belongs to AVX-512DQ; the
        // casts change the type and no bits.
        return _mm512_castpd_ps(
            _mm512_insertf64x4(_mm512_castps_pd(_mm512_castps256_ps512(low)), _mm256_castps_pd(high), 1));
    }
    static Mask joined(DoubleMask low, DoubleMask high) {
        // A 64-bit lane with any bit set gives a 1. With lanes 0 and 3 set in low and lane 0 in
        // high, the halves are 0x09 and 0x01 and the result is 0x0109.
        const __mmask8 low_lanes = _mm512_test_epi64_mask(__m512i(low), __m512i(low));
        const __mmask8 high_lanes = _mm512_test_epi64_mask(__m512i(high), __m512i(high));
        return Mask(low_lanes | (unsigned(high_lanes) << 8));
    }

    // 0 > v ? 0 : v, lane by lane.
    static Doubles at_least_zero(Doubles v) { return _mm512_max_pd(_mm512_setzero_pd(), v); }
    static Floats ones() { return _mm512_set1_ps(1.0f); }
    static Floats splat(float v) { return _mm512_set1_ps(v); }
    static Floats magnitude(Floats v) {
        // Clears the sign bit with an integer AND, since the float form needs AVX-512DQ.
        return _mm512_castsi512_ps(_mm512_and_epi32(_mm512_castps_si512(v), _mm512_set1_epi32(0x7fffffff)));
    }
    // An ordered comparison: a NaN on either side leaves the lane's bit clear.
    static Mask greater(Floats a, Floats b) { return _mm512_cmp_ps_mask(a, b, _CMP_GT_OQ); }
    // Rounds toward zero, so this equals the floor only for values that are not negative.
    static Ints truncate(Floats v) { return _mm512_cvttps_epi32(v); }
    static Ints at_most(Ints v, int most) { return _mm512_min_epi32(v, _mm512_set1_epi32(most)); }
    static Ints times(Ints v, int factor) { return _mm512_mullo_epi32(v, _mm512_set1_epi32(factor)); }
    static Floats nan() { return _mm512_castsi512_ps(_mm512_set1_epi32(0x7fc00000)); }
    static Floats load(const float* p) { return _mm512_loadu_ps(p); }
    static void store(float* p, Floats v) { _mm512_storeu_ps(p, v); }
    static Floats select(Mask m, Floats if_set, Floats otherwise) { return _mm512_mask_blend_ps(m, otherwise, if_set); }
    static Mask finite(Floats q) {
        // With the sign cleared, the bit patterns order like the values: infinity is exactly
        // 0x7f800000 and NaNs lie above it, so strictly less means finite.
        return _mm512_cmplt_epi32_mask(_mm512_castps_si512(magnitude(q)), _mm512_set1_epi32(0x7f800000));
    }
    static Mask both(Mask a, Mask b) { return Mask(a & b); }
    static Mask either(Mask a, Mask b) { return Mask(a | b); }
    static bool all(Mask m) { return m == 0xffff; }
    static bool none(Mask m) { return m == 0; }
    static int first(Ints v) { return _mm_cvtsi128_si32(_mm512_castsi512_si128(v)); }
    // Lane 3 of the top 128-bit quarter is lane 15 of the whole.
    static int last(Ints v) { return _mm_extract_epi32(_mm512_extracti32x4_epi32(v, 3), 3); }
    static Mask equal(Ints v, int value) { return _mm512_cmpeq_epi32_mask(v, _mm512_set1_epi32(value)); }
    static Ints steps() { return _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15); }
    // v, with `amount` added in the lanes of m.
    static Ints plus_where(Ints v, Mask m, int amount) {
        return _mm512_mask_add_epi32(v, m, v, _mm512_set1_epi32(amount));
    }
    // Lanes holding first, first + 1, ….
    static Mask consecutive(Ints v, int first) {
        return _mm512_cmpeq_epi32_mask(v, _mm512_add_epi32(_mm512_set1_epi32(first), steps()));
    }
    // Reads all sixteen lanes, so every index must be within the source; the scale of 4 turns
    // float indices into bytes.
    static Floats gather(const float* base, Ints index) { return _mm512_i32gather_ps(index, base, 4); }
    // Lanes not in m read nothing and hold 0.
    static Floats gather(const float* base, Ints index, Mask m) {
        return _mm512_mask_i32gather_ps(_mm512_setzero_ps(), m, index, base, 4);
    }
    // Lane k of part p of 16 RGB pixels' 48 samples: the value of pixel (16 p + k) / 3.
    static __m512i spread_index(std::size_t part) {
        // Part 0 ends and part 1 begins inside pixel 5: sample 15 is its first channel, samples 16
        // and 17 the other two. The 64-byte alignment is required by the aligned load below.
        alignas(64) static constexpr int pixels[3][count] = {
            {0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5},
            {5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10},
            {10, 11, 11, 11, 12, 12, 12, 13, 13, 13, 14, 14, 14, 15, 15, 15}};
        return _mm512_load_si512(pixels[part]);
    }
    static Floats spread(Floats v, std::size_t part) { return _mm512_permutexvar_ps(spread_index(part), v); }
    static Mask spread(Mask m, std::size_t part) {
        // Mask bits cannot be permuted directly, so they are widened to lanes of 0 or -1, moved,
        // and tested back into bits. With only pixel 5 set, part 0 gives 0x8000 and part 1 gives
        // 0x0003.
        const __m512i lanes = _mm512_permutexvar_epi32(spread_index(part), _mm512_maskz_set1_epi32(m, -1));
        return _mm512_test_epi32_mask(lanes, lanes);
    }
};

}  // namespace

#include "stacking/resampling/resampling_groups_body.inl"

}  // namespace vantu::stacking::avx512

VANTU_TARGET_END
