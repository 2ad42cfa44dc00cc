// AVX2 build of the rank selection's steps: 8 lanes, kept lanes packed by a permutation looked
// up from their mask.
#include <immintrin.h>

#include <array>

#include "base/rank_select/key_window_pass.hpp"
#include "platform/processor/target_region.hpp"

VANTU_TARGET_BEGIN("avx2")

namespace vantu::base::avx2_target {
namespace {

// For each 8-bit mask, the indices of its set lanes first, one byte each.
constexpr std::array<std::uint64_t, 256> packing_orders = [] {
    // Bytes past the set lanes stay 0. Mask 0b00000101 gives 0x0200: byte 0 names lane 0 and byte
    // 1 names lane 2.
    std::array<std::uint64_t, 256> orders{};
    for (unsigned mask = 0; mask < 256; ++mask) {
        unsigned next = 0;
        for (unsigned lane = 0; lane < 8; ++lane)
            if (mask & (1u << lane)) orders[mask] |= std::uint64_t(lane) << (8 * next++);
    }
    return orders;
}();

struct Lanes {
    static constexpr std::size_t width = 8;
    using Vector = __m256i;
    struct Split {
        Vector below;  // all bits set in the lanes below the window
        unsigned inside;
    };
    static Vector broadcast(std::int32_t value) { return _mm256_set1_epi32(value); }
    static Vector load(const std::int32_t* from) { return _mm256_loadu_si256(reinterpret_cast<const Vector*>(from)); }
    static Vector load(const float* from) {
        const Vector bits = _mm256_loadu_si256(reinterpret_cast<const Vector*>(from));
        // The two shifts make 0x7fffffff in a negative lane, which flips all but its sign bit, and
        // 0 in the others. So -0.0, bits 0x80000000, becomes -1, just below +0.0 at 0.
        return _mm256_xor_si256(bits, _mm256_srli_epi32(_mm256_srai_epi32(bits, 31), 1));
    }
    static Split split(Vector keys, Vector low, Vector high) {
        const Vector below = _mm256_cmpgt_epi32(low, keys);
        const Vector outside = _mm256_or_si256(below, _mm256_cmpgt_epi32(keys, high));
        // The lanes inside are the complement of those outside; the mask 0xff drops the 24 upper
        // bits that the complement sets.
        return {below, ~unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(outside))) & 0xffu};
    }
    static std::size_t below_count(Split split) {
        return std::size_t(__builtin_popcount(unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(split.below)))));
    }
    static Vector keep_largest_below(Vector largest, Vector keys, Split split) {
        // Lanes not below the window take `largest` itself, so the maximum leaves them unchanged.
        return _mm256_max_epi32(largest, _mm256_blendv_epi8(largest, keys, split.below));
    }
    static std::size_t store_inside(std::int32_t* to, Vector keys, Split split) {
        const Vector order = _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(std::int64_t(packing_orders[split.inside])));
        // All 8 lanes are written, so `to` needs room for them whatever the count; those past the
        // count only repeat lane 0.
        _mm256_storeu_si256(reinterpret_cast<Vector*>(to), _mm256_permutevar8x32_epi32(keys, order));
        return std::size_t(__builtin_popcount(split.inside));
    }
    static Vector zero() { return _mm256_setzero_si256(); }
    static Vector count_greater(Vector counts, Vector keys, Vector key) {
        // A true comparison is -1, so subtracting it adds one to the lane's count.
        return _mm256_sub_epi32(counts, _mm256_cmpgt_epi32(keys, key));
    }
    static Vector keep_largest_counted(Vector largest, Vector keys, Vector counts, Vector most) {
        // Lanes whose count exceeds `most` are replaced by `largest` and so drop out of the
        // maximum.
        return _mm256_max_epi32(largest, _mm256_blendv_epi8(keys, largest, _mm256_cmpgt_epi32(counts, most)));
    }
    static std::int32_t largest_lane(Vector lanes) {
        __m128i half = _mm_max_epi32(_mm256_castsi256_si128(lanes), _mm256_extracti128_si256(lanes, 1));
        // 0x4e swaps the two 64-bit halves and 0xb1 then swaps neighbouring lanes, so that lane 0
        // ends with the maximum of all eight.
        half = _mm_max_epi32(half, _mm_shuffle_epi32(half, 0x4e));
        half = _mm_max_epi32(half, _mm_shuffle_epi32(half, 0xb1));
        return _mm_cvtsi128_si32(half);
    }
};

}  // namespace

#include "base/rank_select/key_window_pass_body.inl"

}  // namespace vantu::base::avx2_target

VANTU_TARGET_END
