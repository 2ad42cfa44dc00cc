// The normalization kernels on eight lanes with AVX2 masked loads and stores and FMA.
#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <span>

#include "platform/processor/target_region.hpp"
#include "stacking/normalization/gain_offset_kernels.hpp"

VANTU_TARGET_BEGIN("avx2,fma")

namespace vantu::stacking::avx2_fma {
namespace {

constexpr const char* build_name = "avx2_fma";
constexpr std::size_t lanes = 8;
using Vec = __m256;
using Mask = __m256i;

inline Mask first_lanes(std::size_t count) {
    const int n = int(std::min(count, lanes));
    return _mm256_cmpgt_epi32(_mm256_set1_epi32(n), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
}
inline Mask lanes_where(const bool* active) {
    return _mm256_setr_epi32(-int(active[0]), -int(active[1]), -int(active[2]), -int(active[3]), -int(active[4]),
                             -int(active[5]), -int(active[6]), -int(active[7]));
}
// |v| below the infinity pattern: neither infinite nor NaN.
inline Mask finite_lanes(Vec v) {
    const __m256i magnitude = _mm256_and_si256(_mm256_castps_si256(v), _mm256_set1_epi32(0x7fffffff));
    return _mm256_cmpgt_epi32(_mm256_set1_epi32(0x7f800000), magnitude);
}
inline Mask both(Mask a, Mask b) { return _mm256_and_si256(a, b); }
inline Vec load(const float* p, Mask mask) { return _mm256_maskload_ps(p, mask); }
inline void store(float* p, Mask mask, Vec v) { _mm256_maskstore_ps(p, mask, v); }
inline Vec broadcast(float x) { return _mm256_set1_ps(x); }
inline Vec multiply(Vec a, Vec b) { return _mm256_mul_ps(a, b); }
inline Vec add(Vec a, Vec b) { return _mm256_add_ps(a, b); }
inline Vec fused(Vec v, Vec gain, Vec offset) { return _mm256_fmadd_ps(v, gain, offset); }

}  // namespace

#include "stacking/normalization/gain_offset_kernels_body.inl"

}  // namespace vantu::stacking::avx2_fma

VANTU_TARGET_END
