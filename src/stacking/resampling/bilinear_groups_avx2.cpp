// Bilinear groups on AVX2: eight positions in two sets of double lanes, the neighbours loaded
// side by side where the eight share a source row, gathered otherwise. No fused operations:
// the products round as in the scalar path.
#include <immintrin.h>

#include <algorithm>

#include "platform/target_region.hpp"
#include "stacking/resampling/bilinear_groups.hpp"

VANTU_TARGET_BEGIN("avx2")

namespace vantu::stacking::avx2 {
namespace {

// The low halves of four 64-bit mask lanes as four 32-bit lanes.
inline __m128i narrow(__m256d mask) {
    const __m256i packed =
        _mm256_permutevar8x32_epi32(_mm256_castpd_si256(mask), _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7));
    return _mm256_castsi256_si128(packed);
}

inline __m256 finite(__m256 q) {
    const __m256 magnitude = _mm256_and_ps(q, _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff)));
    return _mm256_cmp_ps(magnitude, _mm256_castsi256_ps(_mm256_set1_epi32(0x7f800000)), _CMP_LT_OQ);
}

// The scalar path's expression, operation for operation.
inline __m256 interpolate(__m256 q00, __m256 q10, __m256 q01, __m256 q11, __m256 fx, __m256 fy) {
    const __m256 ones = _mm256_set1_ps(1.0f);
    const __m256 one_minus_fx = _mm256_sub_ps(ones, fx), one_minus_fy = _mm256_sub_ps(ones, fy);
    const __m256 top = _mm256_add_ps(_mm256_mul_ps(one_minus_fx, q00), _mm256_mul_ps(fx, q10));
    const __m256 bottom = _mm256_add_ps(_mm256_mul_ps(one_minus_fx, q01), _mm256_mul_ps(fx, q11));
    return _mm256_add_ps(_mm256_mul_ps(one_minus_fy, top), _mm256_mul_ps(fy, bottom));
}

inline __m256 usable(__m256 in, __m256 q00, __m256 q10, __m256 q01, __m256 q11) {
    return _mm256_and_ps(_mm256_and_ps(in, _mm256_and_ps(finite(q00), finite(q10))),
                         _mm256_and_ps(finite(q01), finite(q11)));
}

// Eight consecutive samples whose right neighbours lie `apart` samples on, in the rows `top`
// and `bottom`; written where `in` is set and all four neighbours are finite.
inline void store_side_by_side(const float* top, const float* bottom, std::size_t apart, __m256 fx, __m256 fy,
                               __m256 in, float* out) {
    const __m256 q00 = _mm256_loadu_ps(top), q10 = _mm256_loadu_ps(top + apart);
    const __m256 q01 = _mm256_loadu_ps(bottom), q11 = _mm256_loadu_ps(bottom + apart);
    _mm256_maskstore_ps(out, _mm256_castps_si256(usable(in, q00, q10, q01, q11)),
                        interpolate(q00, q10, q01, q11, fx, fy));
}

// Four output positions of one row, mapped into the source and clamped as the scalar path does.
struct Positions {
    __m256d inside;
    __m128i kx;
    __m128i ky;
    __m128 fx;
    __m128 fy;
};

}  // namespace

std::size_t bilinear_groups(const BilinearRow& row) {
    const std::size_t groups = row.count / 8;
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
    const __m256i last_column = _mm256_set1_epi32(int(row.width - 1)), last_row = _mm256_set1_epi32(int(row.height - 1));
    const __m256i width = _mm256_set1_epi32(int(row.width)), channels = _mm256_set1_epi32(int(row.channels));
    const __m256i one = _mm256_set1_epi32(1), lane_steps = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const int last_column_index = int(row.width - 1), last_row_index = int(row.height - 1);
    const std::size_t channel_count = row.channels;
    // The pixel of each of the 24 samples of eight RGB pixels, eight samples at a time.
    const __m256i spread[3] = {_mm256_setr_epi32(0, 0, 0, 1, 1, 1, 2, 2), _mm256_setr_epi32(2, 3, 3, 3, 4, 4, 4, 5),
                               _mm256_setr_epi32(5, 5, 6, 6, 6, 7, 7, 7)};

    const auto positions = [&](double first_x) {
        const __m256d x = _mm256_add_pd(_mm256_set1_pd(first_x), steps);
        const __m256d dx = _mm256_sub_pd(x, _mm256_set1_pd(row.translation_x));
        const __m256d sx = _mm256_add_pd(_mm256_mul_pd(c, dx), d_dy);
        const __m256d sy = _mm256_sub_pd(c_dy, _mm256_mul_pd(d, dx));
        const __m256d inside =
            _mm256_and_pd(_mm256_and_pd(_mm256_cmp_pd(sx, low_x, _CMP_GE_OQ), _mm256_cmp_pd(sx, high_x, _CMP_LE_OQ)),
                          _mm256_and_pd(_mm256_cmp_pd(sy, low_y, _CMP_GE_OQ), _mm256_cmp_pd(sy, high_y, _CMP_LE_OQ)));
        // std::clamp(v, low, high) for NaN-free v, the operands in this order so that -0 stays.
        const __m256d px = _mm256_min_pd(edge_x, _mm256_max_pd(zero, sx));
        const __m256d py = _mm256_min_pd(edge_y, _mm256_max_pd(zero, sy));
        const __m128i kx = _mm256_cvttpd_epi32(px), ky = _mm256_cvttpd_epi32(py);
        return Positions{inside, kx, ky, _mm256_cvtpd_ps(_mm256_sub_pd(px, _mm256_cvtepi32_pd(kx))),
                         _mm256_cvtpd_ps(_mm256_sub_pd(py, _mm256_cvtepi32_pd(ky)))};
    };

    for (std::size_t g = 0; g < groups; ++g) {
        const std::size_t first = g * 8;
        const Positions low = positions(row.first_x + double(first));
        const Positions high = positions(row.first_x + double(first + 4));
        if (_mm256_movemask_pd(_mm256_or_pd(low.inside, high.inside)) == 0) continue;
        const __m256i kx = _mm256_set_m128i(high.kx, low.kx), ky = _mm256_set_m128i(high.ky, low.ky);
        const __m256 fx = _mm256_set_m128(high.fx, low.fx), fy = _mm256_set_m128(high.fy, low.fy);
        const __m256 in = _mm256_castsi256_ps(_mm256_set_m128i(narrow(high.inside), narrow(low.inside)));
        float* out = row.out + first * channel_count;

        // Through a near-identity transform the eight usually share a row and sit side by side
        // with their right neighbours inside: then plain loads fetch the neighbours.
        const int first_column = _mm256_cvtsi256_si32(kx), source_row = _mm256_cvtsi256_si32(ky);
        const __m256i side_by_side =
            _mm256_and_si256(_mm256_cmpeq_epi32(kx, _mm256_add_epi32(_mm256_set1_epi32(first_column), lane_steps)),
                             _mm256_cmpeq_epi32(ky, _mm256_set1_epi32(source_row)));
        if (_mm256_movemask_ps(_mm256_castsi256_ps(side_by_side)) == 0xff && first_column + 8 <= last_column_index) {
            const std::size_t next_row = std::size_t(std::min(source_row + 1, last_row_index));
            const float* top = row.source + (std::size_t(source_row) * row.width + std::size_t(first_column)) * channel_count;
            const float* bottom = row.source + (next_row * row.width + std::size_t(first_column)) * channel_count;
            // The row below `bottom` is the next output row's bottom row, read from memory for
            // the first time: fetch it while this row computes.
            if (next_row < std::size_t(last_row_index)) {
                const float* below = bottom + row.width * channel_count;
                _mm_prefetch(reinterpret_cast<const char*>(below), _MM_HINT_T0);
                _mm_prefetch(reinterpret_cast<const char*>(below + 8 * channel_count), _MM_HINT_T0);
            }
            if (channel_count == 1) {
                store_side_by_side(top, bottom, 1, fx, fy, in, out);
                continue;
            }
            for (std::size_t part = 0; part < 3; ++part)
                store_side_by_side(top + 8 * part, bottom + 8 * part, 3, _mm256_permutevar8x32_ps(fx, spread[part]),
                                   _mm256_permutevar8x32_ps(fy, spread[part]), _mm256_permutevar8x32_ps(in, spread[part]),
                                   out + 8 * part);
            continue;
        }

        const __m256i kx1 = _mm256_min_epi32(_mm256_add_epi32(kx, one), last_column);
        const __m256i ky1 = _mm256_min_epi32(_mm256_add_epi32(ky, one), last_row);
        const __m256i row0 = _mm256_mullo_epi32(ky, width), row1 = _mm256_mullo_epi32(ky1, width);
        const __m256i i00 = _mm256_mullo_epi32(_mm256_add_epi32(row0, kx), channels);
        const __m256i i10 = _mm256_mullo_epi32(_mm256_add_epi32(row0, kx1), channels);
        const __m256i i01 = _mm256_mullo_epi32(_mm256_add_epi32(row1, kx), channels);
        const __m256i i11 = _mm256_mullo_epi32(_mm256_add_epi32(row1, kx1), channels);
        for (std::size_t ch = 0; ch < channel_count; ++ch) {
            const float* base = row.source + ch;
            const __m256 none = _mm256_setzero_ps();
            const __m256 q00 = _mm256_mask_i32gather_ps(none, base, i00, in, 4);
            const __m256 q10 = _mm256_mask_i32gather_ps(none, base, i10, in, 4);
            const __m256 q01 = _mm256_mask_i32gather_ps(none, base, i01, in, 4);
            const __m256 q11 = _mm256_mask_i32gather_ps(none, base, i11, in, 4);
            const __m256 written = usable(in, q00, q10, q01, q11);
            const __m256 value = interpolate(q00, q10, q01, q11, fx, fy);
            if (channel_count == 1) {
                _mm256_maskstore_ps(out, _mm256_castps_si256(written), value);
                continue;
            }
            alignas(32) float values[8];
            alignas(32) int lanes[8];
            _mm256_store_ps(values, value);
            _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), _mm256_castps_si256(written));
            for (std::size_t lane = 0; lane < 8; ++lane)
                if (lanes[lane]) out[lane * channel_count + ch] = values[lane];
        }
    }
    return groups * 8;
}

}  // namespace vantu::stacking::avx2

VANTU_TARGET_END
