// Resampling groups on AVX2: eight pixels, their positions in two sets of four double lanes.
#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "platform/processor/target_region.hpp"
#include "stacking/resampling/lanczos3_table.hpp"
#include "stacking/resampling/resampling_groups.hpp"

VANTU_TARGET_BEGIN("avx2")

namespace vantu::stacking::avx2 {
namespace {

constexpr const char* target_name = "avx2";

struct Lanes {
    static constexpr std::size_t count = 8;
    using Floats = __m256;
    using Mask = __m256;  // all bits set in a lane that is set
    using Ints = __m256i;
    // Half a group's positions.
    using Doubles = __m256d;
    using DoubleMask = std::int64_t __attribute__((vector_size(32)));
    using HalfInts = std::int32_t __attribute__((vector_size(16)));
    using HalfFloats = __m128;

    static Ints joined(HalfInts low, HalfInts high) { return _mm256_set_m128i(__m128i(high), __m128i(low)); }
    static Floats joined(HalfFloats low, HalfFloats high) { return _mm256_set_m128(high, low); }
    // The low halves of the 64-bit mask lanes as 32-bit lanes.
    static Mask joined(DoubleMask low, DoubleMask high) {
        const __m256i order = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
        const __m128i low_lanes = _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(__m256i(low), order));
        const __m128i high_lanes = _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(__m256i(high), order));
        return _mm256_castsi256_ps(_mm256_set_m128i(high_lanes, low_lanes));
    }

    // 0 > v ? 0 : v, lane by lane.
    static Doubles at_least_zero(Doubles v) { return _mm256_max_pd(_mm256_setzero_pd(), v); }
    static Floats ones() { return _mm256_set1_ps(1.0f); }
    static Floats splat(float v) { return _mm256_set1_ps(v); }
    static Floats magnitude(Floats v) { return _mm256_and_ps(v, _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff))); }
    static Mask greater(Floats a, Floats b) { return _mm256_cmp_ps(a, b, _CMP_GT_OQ); }
    static Ints truncate(Floats v) { return _mm256_cvttps_epi32(v); }
    static Ints at_most(Ints v, int most) { return _mm256_min_epi32(v, _mm256_set1_epi32(most)); }
    static Ints times(Ints v, int factor) { return _mm256_mullo_epi32(v, _mm256_set1_epi32(factor)); }
    static Floats nan() { return _mm256_castsi256_ps(_mm256_set1_epi32(0x7fc00000)); }
    static Floats load(const float* p) { return _mm256_loadu_ps(p); }
    static void store(float* p, Floats v) { _mm256_storeu_ps(p, v); }
    static Floats select(Mask m, Floats if_set, Floats otherwise) { return _mm256_blendv_ps(otherwise, if_set, m); }
    static Mask finite(Floats q) {
        return _mm256_cmp_ps(magnitude(q), _mm256_castsi256_ps(_mm256_set1_epi32(0x7f800000)), _CMP_LT_OQ);
    }
    static Mask both(Mask a, Mask b) { return _mm256_and_ps(a, b); }
    static Mask either(Mask a, Mask b) { return _mm256_or_ps(a, b); }
    static bool all(Mask m) { return _mm256_movemask_ps(m) == 0xff; }
    static bool none(Mask m) { return _mm256_movemask_ps(m) == 0; }
    static int first(Ints v) { return _mm256_cvtsi256_si32(v); }
    static int last(Ints v) { return _mm256_extract_epi32(v, 7); }
    static Mask equal(Ints v, int value) {
        return _mm256_castsi256_ps(_mm256_cmpeq_epi32(v, _mm256_set1_epi32(value)));
    }
    static Ints steps() { return _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7); }
    // v, with `amount` added in the lanes of m.
    static Ints plus_where(Ints v, Mask m, int amount) {
        return _mm256_add_epi32(v, _mm256_and_si256(_mm256_castps_si256(m), _mm256_set1_epi32(amount)));
    }
    // Lanes holding first, first + 1, ….
    static Mask consecutive(Ints v, int first) {
        return _mm256_castsi256_ps(
            _mm256_cmpeq_epi32(v, _mm256_add_epi32(_mm256_set1_epi32(first), steps())));
    }
    static Floats gather(const float* base, Ints index) { return _mm256_i32gather_ps(base, index, 4); }
    // Lanes not in m read nothing and hold 0.
    static Floats gather(const float* base, Ints index, Mask m) {
        return _mm256_mask_i32gather_ps(_mm256_setzero_ps(), base, index, m, 4);
    }
    // Lane k of part p of 8 RGB pixels' 24 samples: the value of pixel (8 p + k) / 3.
    static Floats spread(Floats v, std::size_t part) {
        alignas(32) static constexpr int pixels[3][count] = {
            {0, 0, 0, 1, 1, 1, 2, 2}, {2, 3, 3, 3, 4, 4, 4, 5}, {5, 5, 6, 6, 6, 7, 7, 7}};
        return _mm256_permutevar8x32_ps(v, _mm256_load_si256(reinterpret_cast<const __m256i*>(pixels[part])));
    }
};

}  // namespace

#include "stacking/resampling/resampling_groups_body.inl"

}  // namespace vantu::stacking::avx2

VANTU_TARGET_END
