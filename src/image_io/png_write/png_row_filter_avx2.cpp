/*
 * Gives the included filter body its vector type, lane count and helper operations in 32-byte AVX2
 * form. The baseline build includes the same body with the same names at 16 bytes, so a helper
 * added or changed here needs its counterpart there.
 */
#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "image_io/png_write/png_row_filter.hpp"

namespace vantu::image_io::avx2 {

namespace {

using V = __m256i;
constexpr std::size_t kLanes = 32;

V load(const std::uint8_t* at) { return _mm256_loadu_si256(reinterpret_cast<const V*>(at)); }
void store(std::uint8_t* at, V v) { _mm256_storeu_si256(reinterpret_cast<V*>(at), v); }
V zero() { return _mm256_setzero_si256(); }
V ones8() { return _mm256_set1_epi8(1); }
V sub8(V a, V b) { return _mm256_sub_epi8(a, b); }
// Rounds up, so 2 and 3 give 3, whereas PNG's Average filter rounds down.
V avg8(V a, V b) { return _mm256_avg_epu8(a, b); }
V min8(V a, V b) { return _mm256_min_epu8(a, b); }
V and_(V a, V b) { return _mm256_and_si256(a, b); }
V or_(V a, V b) { return _mm256_or_si256(a, b); }
V xor_(V a, V b) { return _mm256_xor_si256(a, b); }
// The first operand is the one inverted: the result is ~mask & v.
V andnot(V mask, V v) { return _mm256_andnot_si256(mask, v); }
V add16(V a, V b) { return _mm256_add_epi16(a, b); }
V sub16(V a, V b) { return _mm256_sub_epi16(a, b); }
V max16(V a, V b) { return _mm256_max_epi16(a, b); }
V greater16(V a, V b) { return _mm256_cmpgt_epi16(a, b); }
// Unpacking works within each 128-bit half, so this widens bytes 0-7 and 16-23. pack16 works by
// halves too, which restores the byte order.
V low8(V v) { return _mm256_unpacklo_epi8(v, _mm256_setzero_si256()); }
V high8(V v) { return _mm256_unpackhi_epi8(v, _mm256_setzero_si256()); }
V pack16(V low, V high) { return _mm256_packus_epi16(low, high); }
V sad(V v) { return _mm256_sad_epu8(v, _mm256_setzero_si256()); }
V add64(V a, V b) { return _mm256_add_epi64(a, b); }

}  // namespace

#include "image_io/png_write/png_row_filter_body.inl"

}  // namespace vantu::image_io::avx2
