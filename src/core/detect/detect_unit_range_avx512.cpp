// AVX-512 build of the unit-range rescale. The quotient comes from a multiplication by the
// reciprocal, within a few double ulps of the rounded quotient, so it rounds to the same float
// unless it lies near a float rounding midpoint or in the subnormal float range: those lanes
// are divided, as the baseline divides every lane.
#include <immintrin.h>

#include <limits>

#include "core/detect/detect_unit_range.hpp"
#include "platform/processor/target_region.hpp"

VANTU_TARGET_BEGIN("avx512f")

namespace vantu::core::avx512 {
namespace {

// The 29 bits a double carries below a normal float's precision, and their midpoint.
constexpr long long below_float_bits = (1ll << 29) - 1;
constexpr long long rounding_midpoint = 1ll << 28;
// Far beyond the reciprocal's error of about two ulps.
constexpr long long doubtful_ulps = 16;
constexpr double smallest_normal_float = 0x1p-126;

// The zero-masked forms of the conversions: GCC 12's plain ones warn about their undefined
// pass-through.
__m256 rescale_eight(__m256 values, __m512d low, __m512d span, __m512d reciprocal) {
    const __m512d offset = _mm512_sub_pd(_mm512_maskz_cvtps_pd(0xFF, values), low);
    __m512d quotient = _mm512_mul_pd(offset, reciprocal);
    const __m512i below_float = _mm512_and_si512(_mm512_castpd_si512(quotient), _mm512_set1_epi64(below_float_bits));
    const __m512i from_midpoint = _mm512_maskz_abs_epi64(0xFF, _mm512_sub_epi64(below_float, _mm512_set1_epi64(rounding_midpoint)));
    const __m512d magnitude = _mm512_abs_pd(quotient);
    const __mmask8 doubtful =
        _mm512_cmple_epi64_mask(from_midpoint, _mm512_set1_epi64(doubtful_ulps)) |
        (_mm512_cmp_pd_mask(magnitude, _mm512_set1_pd(2 * smallest_normal_float), _CMP_LT_OQ) &
         _mm512_cmp_pd_mask(magnitude, _mm512_setzero_pd(), _CMP_NEQ_OQ));
    if (doubtful != 0) quotient = _mm512_mask_div_pd(quotient, doubtful, offset, span);
    return _mm512_maskz_cvtpd_ps(0xFF, quotient);
}

}  // namespace

void rescale_to_unit_range(const float* source, float* target, std::size_t count, const UnitRange& scale) {
    const __m512d low = _mm512_set1_pd(scale.minimum), span = _mm512_set1_pd(scale.range);
    const __m512d reciprocal = _mm512_set1_pd(1.0 / scale.range);
    const __m256 magnitude_bits = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
    const __m256 largest = _mm256_set1_ps(std::numeric_limits<float>::max());
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256 values = _mm256_loadu_ps(source + i);
        const __m256 finite = _mm256_cmp_ps(_mm256_and_ps(values, magnitude_bits), largest, _CMP_LE_OQ);
        _mm256_storeu_ps(target + i, _mm256_and_ps(finite, rescale_eight(values, low, span, reciprocal)));
    }
    for (; i < count; ++i) target[i] = unit_range_sample(source[i], scale);
}

}  // namespace vantu::core::avx512

VANTU_TARGET_END
