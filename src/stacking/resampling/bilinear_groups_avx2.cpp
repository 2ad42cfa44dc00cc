// Bilinear groups on AVX2: four positions in double lanes, the four neighbours gathered.
// No fused operations: the products round as in the scalar path.
#include <immintrin.h>

#include "platform/target_region.hpp"
#include "stacking/resampling/bilinear_groups.hpp"

VANTU_TARGET_BEGIN("avx2")

namespace vantu::stacking::avx2 {
namespace {

// std::clamp(v, low, high) lane by lane, NaN-free inputs: low when v < low, high when high < v.
inline __m256d clamp(__m256d v, __m256d low, __m256d high) {
    v = _mm256_blendv_pd(v, low, _mm256_cmp_pd(v, low, _CMP_LT_OQ));
    return _mm256_blendv_pd(v, high, _mm256_cmp_pd(high, v, _CMP_LT_OQ));
}

// The low halves of four 64-bit mask lanes as four 32-bit lanes.
inline __m128i narrow(__m256d mask) {
    const __m256i packed =
        _mm256_permutevar8x32_epi32(_mm256_castpd_si256(mask), _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7));
    return _mm256_castsi256_si128(packed);
}

inline __m128 finite(__m128 q) {
    const __m128 magnitude = _mm_and_ps(q, _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff)));
    return _mm_cmp_ps(magnitude, _mm_castsi128_ps(_mm_set1_epi32(0x7f800000)), _CMP_LT_OQ);
}

}  // namespace

std::size_t bilinear_groups(const BilinearRow& row) {
    const std::size_t groups = row.count / 4;
    const double tolerance = 1e-9;
    const double last_x = double(row.width - 1);
    const double last_y = double(row.height - 1);
    const __m256d low_x = _mm256_set1_pd(-tolerance), high_x = _mm256_set1_pd(last_x + tolerance);
    const __m256d low_y = low_x, high_y = _mm256_set1_pd(last_y + tolerance);
    const __m256d zero = _mm256_setzero_pd(), edge_x = _mm256_set1_pd(last_x), edge_y = _mm256_set1_pd(last_y);
    const __m256d c = _mm256_set1_pd(row.c), d = _mm256_set1_pd(row.d);
    const double dy = row.y - row.translation_y;
    const __m256d d_dy = _mm256_set1_pd(row.d * dy), c_dy = _mm256_set1_pd(row.c * dy);
    const __m256d steps = _mm256_setr_pd(0.0, 1.0, 2.0, 3.0);
    const __m128i last_column = _mm_set1_epi32(int(row.width - 1)), last_row = _mm_set1_epi32(int(row.height - 1));
    const __m128i width = _mm_set1_epi32(int(row.width)), channels = _mm_set1_epi32(int(row.channels));
    const __m128i one = _mm_set1_epi32(1);
    const __m128 ones = _mm_set1_ps(1.0f);
    const std::size_t channel_count = row.channels;

    for (std::size_t g = 0; g < groups; ++g) {
        const std::size_t first = g * 4;
        const __m256d x = _mm256_add_pd(_mm256_set1_pd(row.first_x + double(first)), steps);
        const __m256d dx = _mm256_sub_pd(x, _mm256_set1_pd(row.translation_x));
        const __m256d sx = _mm256_add_pd(_mm256_mul_pd(c, dx), d_dy);
        const __m256d sy = _mm256_sub_pd(c_dy, _mm256_mul_pd(d, dx));
        const __m256d inside =
            _mm256_and_pd(_mm256_and_pd(_mm256_cmp_pd(sx, low_x, _CMP_GE_OQ), _mm256_cmp_pd(sx, high_x, _CMP_LE_OQ)),
                          _mm256_and_pd(_mm256_cmp_pd(sy, low_y, _CMP_GE_OQ), _mm256_cmp_pd(sy, high_y, _CMP_LE_OQ)));
        if (_mm256_movemask_pd(inside) == 0) continue;
        const __m256d px = clamp(sx, zero, edge_x), py = clamp(sy, zero, edge_y);
        const __m128i kx = _mm256_cvttpd_epi32(px), ky = _mm256_cvttpd_epi32(py);
        const __m128 fx = _mm256_cvtpd_ps(_mm256_sub_pd(px, _mm256_cvtepi32_pd(kx)));
        const __m128 fy = _mm256_cvtpd_ps(_mm256_sub_pd(py, _mm256_cvtepi32_pd(ky)));
        const __m128i kx1 = _mm_min_epi32(_mm_add_epi32(kx, one), last_column);
        const __m128i ky1 = _mm_min_epi32(_mm_add_epi32(ky, one), last_row);
        const __m128i row0 = _mm_mullo_epi32(ky, width), row1 = _mm_mullo_epi32(ky1, width);
        const __m128i i00 = _mm_mullo_epi32(_mm_add_epi32(row0, kx), channels);
        const __m128i i10 = _mm_mullo_epi32(_mm_add_epi32(row0, kx1), channels);
        const __m128i i01 = _mm_mullo_epi32(_mm_add_epi32(row1, kx), channels);
        const __m128i i11 = _mm_mullo_epi32(_mm_add_epi32(row1, kx1), channels);
        const __m128 gather_mask = _mm_castsi128_ps(narrow(inside));
        const __m128 one_minus_fx = _mm_sub_ps(ones, fx), one_minus_fy = _mm_sub_ps(ones, fy);
        for (std::size_t ch = 0; ch < channel_count; ++ch) {
            const float* base = row.source + ch;
            const __m128 none = _mm_setzero_ps();
            const __m128 q00 = _mm_mask_i32gather_ps(none, base, i00, gather_mask, 4);
            const __m128 q10 = _mm_mask_i32gather_ps(none, base, i10, gather_mask, 4);
            const __m128 q01 = _mm_mask_i32gather_ps(none, base, i01, gather_mask, 4);
            const __m128 q11 = _mm_mask_i32gather_ps(none, base, i11, gather_mask, 4);
            const __m128 usable = _mm_and_ps(_mm_and_ps(gather_mask, _mm_and_ps(finite(q00), finite(q10))),
                                             _mm_and_ps(finite(q01), finite(q11)));
            const __m128 top = _mm_add_ps(_mm_mul_ps(one_minus_fx, q00), _mm_mul_ps(fx, q10));
            const __m128 bottom = _mm_add_ps(_mm_mul_ps(one_minus_fx, q01), _mm_mul_ps(fx, q11));
            const __m128 value = _mm_add_ps(_mm_mul_ps(one_minus_fy, top), _mm_mul_ps(fy, bottom));
            if (channel_count == 1) {
                _mm_maskstore_ps(row.out + first, _mm_castps_si128(usable), value);
                continue;
            }
            alignas(16) float values[4];
            alignas(16) int written[4];
            _mm_store_ps(values, value);
            _mm_store_si128(reinterpret_cast<__m128i*>(written), _mm_castps_si128(usable));
            for (std::size_t lane = 0; lane < 4; ++lane)
                if (written[lane]) row.out[(first + lane) * channel_count + ch] = values[lane];
        }
    }
    return groups * 4;
}

}  // namespace vantu::stacking::avx2

VANTU_TARGET_END
