/*
 * Gives the included filter body the same set of names as the AVX2 build, here as 16-byte SSE2
 * operations, which every x86-64 processor has. The namespace keeps the two builds of the function
 * apart.
 */
#include <emmintrin.h>

#include <algorithm>
#include <cstring>

#include "image_io/png_write/png_row_filter.hpp"

namespace vantu::image_io::baseline {

namespace {

using V = __m128i;
// Bytes in one vector; it has to agree with the width of V.
constexpr std::size_t kLanes = 16;

V load(const std::uint8_t* at) { return _mm_loadu_si128(reinterpret_cast<const V*>(at)); }
void store(std::uint8_t* at, V v) { _mm_storeu_si128(reinterpret_cast<V*>(at), v); }
V zero() { return _mm_setzero_si128(); }
V ones8() { return _mm_set1_epi8(1); }
V sub8(V a, V b) { return _mm_sub_epi8(a, b); }
V avg8(V a, V b) { return _mm_avg_epu8(a, b); }
V min8(V a, V b) { return _mm_min_epu8(a, b); }
V and_(V a, V b) { return _mm_and_si128(a, b); }
V or_(V a, V b) { return _mm_or_si128(a, b); }
V xor_(V a, V b) { return _mm_xor_si128(a, b); }
V andnot(V mask, V v) { return _mm_andnot_si128(mask, v); }
V add16(V a, V b) { return _mm_add_epi16(a, b); }
V sub16(V a, V b) { return _mm_sub_epi16(a, b); }
V max16(V a, V b) { return _mm_max_epi16(a, b); }
V greater16(V a, V b) { return _mm_cmpgt_epi16(a, b); }
V low8(V v) { return _mm_unpacklo_epi8(v, _mm_setzero_si128()); }
V high8(V v) { return _mm_unpackhi_epi8(v, _mm_setzero_si128()); }
// Packs signed 16-bit values with saturation to 0..255, so 300 becomes 255 and -1 becomes 0.
V pack16(V low, V high) { return _mm_packus_epi16(low, high); }
// Leaves two 64-bit sums of eight bytes each, at most 8 * 255 = 2040, to be added up with add64.
V sad(V v) { return _mm_sad_epu8(v, _mm_setzero_si128()); }
V add64(V a, V b) { return _mm_add_epi64(a, b); }

}  // namespace

#include "image_io/png_write/png_row_filter_body.inl"

}  // namespace vantu::image_io::baseline
