// AVX-512 build of the rank selection's steps: 16 lanes, kept lanes packed by compression.
#include <immintrin.h>

#include <algorithm>
#include <array>

#include "base/rank_select/key_window_pass.hpp"
#include "platform/processor/target_region.hpp"

VANTU_TARGET_BEGIN("avx512f")

namespace vantu::base::avx512_target {
namespace {

struct Lanes {
    static constexpr std::size_t width = 16;
    using Vector = __m512i;
    struct Split {
        __mmask16 below;
        __mmask16 inside;
    };
    static Vector broadcast(std::int32_t value) { return _mm512_set1_epi32(value); }
    static Vector load(const std::int32_t* from) { return _mm512_loadu_si512(from); }
    static Vector load(const float* from) {
        const Vector bits = _mm512_loadu_si512(from);
        const __mmask16 negative = _mm512_cmplt_epi32_mask(bits, _mm512_setzero_si512());
        // Flips the 31 lower bits of negative lanes only, so that larger magnitudes order lower:
        // -1.0, bits 0xbf800000, becomes 0xc07fffff.
        return _mm512_mask_xor_epi32(bits, negative, bits, _mm512_set1_epi32(INT32_MAX));
    }
    static Split split(Vector keys, Vector low, Vector high) {
        const __mmask16 below = _mm512_cmplt_epi32_mask(keys, low);
        // Keys up to `high` include those below `low`: with the window [10, 20] a key of 5 passes
        // the first test and is taken out by ~below.
        return {below, __mmask16(_mm512_cmple_epi32_mask(keys, high) & ~below)};
    }
    static std::size_t below_count(Split split) { return std::size_t(__builtin_popcount(split.below)); }
    static Vector keep_largest_below(Vector largest, Vector keys, Split split) {
        // Lanes outside the mask return `largest` unchanged.
        return _mm512_mask_max_epi32(largest, split.below, largest, keys);
    }
    static std::size_t store_inside(std::int32_t* to, Vector keys, Split split) {
        // The kept keys move to the lowest lanes in their order and the rest become 0. All 16
        // lanes are stored, so `to` needs room for 16 keys even when none is inside.
        _mm512_storeu_si512(to, _mm512_maskz_compress_epi32(split.inside, keys));
        return std::size_t(__builtin_popcount(split.inside));
    }
    static Vector zero() { return _mm512_setzero_si512(); }
    static Vector count_greater(Vector counts, Vector keys, Vector key) {
        // Subtracting -1 adds one in the lanes where the key is greater; the others pass their
        // count through.
        return _mm512_mask_sub_epi32(counts, _mm512_cmpgt_epi32_mask(keys, key), counts, _mm512_set1_epi32(-1));
    }
    static Vector keep_largest_counted(Vector largest, Vector keys, Vector counts, Vector most) {
        // Only lanes whose count is at most `most` compete, equality included.
        return _mm512_mask_max_epi32(largest, _mm512_cmple_epi32_mask(counts, most), largest, keys);
    }
    static std::int32_t largest_lane(Vector lanes) {
        std::array<std::int32_t, width> each;
        _mm512_storeu_si512(each.data(), lanes);
        return *std::max_element(each.begin(), each.end());
    }
};

}  // namespace

#include "base/rank_select/key_window_pass_body.inl"

}  // namespace vantu::base::avx512_target

VANTU_TARGET_END
