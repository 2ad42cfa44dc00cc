// Resampling groups on AVX-512F: sixteen positions in two sets of eight double lanes, masks in
// mask registers.
#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "platform/target_region.hpp"
#include "stacking/resampling/lanczos3_table.hpp"
#include "stacking/resampling/resampling_groups.hpp"

// gcc 12 takes the undefined pass-through operand of the unmasked intrinsics for an
// uninitialised read.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

VANTU_TARGET_BEGIN("avx512f")

namespace vantu::stacking::avx512 {
namespace {

constexpr const char* target_name = "avx512";

struct Lanes {
    static constexpr std::size_t count = 16;
    using Floats = __m512;
    using Mask = __mmask16;
    using Ints = __m512i;

    struct Positions {
        Mask inside;
        Ints kx;
        Ints ky;
        Floats fx;
        Floats fy;
    };
    struct Neighbours {
        Ints i00, i10, i01, i11;
    };

    // A row's constants; positions mapped into the source and clamped as the scalar path does.
    struct Geometry {
        __m512d low, high_x, high_y, edge_x, edge_y, c, d, d_dy, c_dy, translation_x;
        __m512i last_column, last_row, width, channels;

        explicit Geometry(const ResampleRow& row) {
            const double tolerance = 1e-9, last_x = double(row.width - 1), last_y = double(row.height - 1);
            const double dy = row.y - row.translation_y;
            low = _mm512_set1_pd(-tolerance);
            high_x = _mm512_set1_pd(last_x + tolerance);
            high_y = _mm512_set1_pd(last_y + tolerance);
            edge_x = _mm512_set1_pd(last_x);
            edge_y = _mm512_set1_pd(last_y);
            c = _mm512_set1_pd(row.c);
            d = _mm512_set1_pd(row.d);
            d_dy = _mm512_set1_pd(row.d * dy);
            c_dy = _mm512_set1_pd(row.c * dy);
            translation_x = _mm512_set1_pd(row.translation_x);
            last_column = _mm512_set1_epi32(int(row.width - 1));
            last_row = _mm512_set1_epi32(int(row.height - 1));
            width = _mm512_set1_epi32(int(row.width));
            channels = _mm512_set1_epi32(int(row.channels));
        }

        struct Half {
            __mmask8 inside;
            __m256i kx, ky;
            __m256 fx, fy;
        };

        Half half(double first_x) const {
            const __m512d steps = _mm512_setr_pd(0.0, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0);
            const __m512d x = _mm512_add_pd(_mm512_set1_pd(first_x), steps);
            const __m512d dx = _mm512_sub_pd(x, translation_x);
            const __m512d sx = _mm512_add_pd(_mm512_mul_pd(c, dx), d_dy);
            const __m512d sy = _mm512_sub_pd(c_dy, _mm512_mul_pd(d, dx));
            const __mmask8 inside =
                _mm512_cmp_pd_mask(sx, low, _CMP_GE_OQ) & _mm512_cmp_pd_mask(sx, high_x, _CMP_LE_OQ) &
                _mm512_cmp_pd_mask(sy, low, _CMP_GE_OQ) & _mm512_cmp_pd_mask(sy, high_y, _CMP_LE_OQ);
            // std::clamp(v, low, high) for NaN-free v, the operands in this order so that -0 stays.
            const __m512d px = _mm512_min_pd(edge_x, _mm512_max_pd(_mm512_setzero_pd(), sx));
            const __m512d py = _mm512_min_pd(edge_y, _mm512_max_pd(_mm512_setzero_pd(), sy));
            const __m256i kx = _mm512_cvttpd_epi32(px), ky = _mm512_cvttpd_epi32(py);
            return Half{inside, kx, ky, _mm512_cvtpd_ps(_mm512_sub_pd(px, _mm512_cvtepi32_pd(kx))),
                        _mm512_cvtpd_ps(_mm512_sub_pd(py, _mm512_cvtepi32_pd(ky)))};
        }

        static __m512i joined(__m256i low, __m256i high) {
            return _mm512_inserti64x4(_mm512_castsi256_si512(low), high, 1);
        }
        static __m512 joined(__m256 low, __m256 high) {
            return _mm512_castpd_ps(
                _mm512_insertf64x4(_mm512_castps_pd(_mm512_castps256_ps512(low)), _mm256_castps_pd(high), 1));
        }

        Positions positions(double first_x) const {
            const Half low_half = half(first_x), high_half = half(first_x + 8.0);
            return Positions{Mask(low_half.inside | (unsigned(high_half.inside) << 8)),
                             joined(low_half.kx, high_half.kx), joined(low_half.ky, high_half.ky),
                             joined(low_half.fx, high_half.fx), joined(low_half.fy, high_half.fy)};
        }

        Neighbours neighbours(Ints kx, Ints ky) const {
            const __m512i one = _mm512_set1_epi32(1);
            const __m512i kx1 = _mm512_min_epi32(_mm512_add_epi32(kx, one), last_column);
            const __m512i ky1 = _mm512_min_epi32(_mm512_add_epi32(ky, one), last_row);
            const __m512i row0 = _mm512_mullo_epi32(ky, width), row1 = _mm512_mullo_epi32(ky1, width);
            return Neighbours{_mm512_mullo_epi32(_mm512_add_epi32(row0, kx), channels),
                              _mm512_mullo_epi32(_mm512_add_epi32(row0, kx1), channels),
                              _mm512_mullo_epi32(_mm512_add_epi32(row1, kx), channels),
                              _mm512_mullo_epi32(_mm512_add_epi32(row1, kx1), channels)};
        }
    };

    static Floats ones() { return _mm512_set1_ps(1.0f); }
    static Floats splat(float v) { return _mm512_set1_ps(v); }
    static Floats magnitude(Floats v) {
        return _mm512_castsi512_ps(_mm512_and_epi32(_mm512_castps_si512(v), _mm512_set1_epi32(0x7fffffff)));
    }
    static Mask greater(Floats a, Floats b) { return _mm512_cmp_ps_mask(a, b, _CMP_GT_OQ); }
    static Ints truncate(Floats v) { return _mm512_cvttps_epi32(v); }
    static Ints at_most(Ints v, int most) { return _mm512_min_epi32(v, _mm512_set1_epi32(most)); }
    static Ints times(Ints v, int factor) { return _mm512_mullo_epi32(v, _mm512_set1_epi32(factor)); }
    static Floats nan() { return _mm512_castsi512_ps(_mm512_set1_epi32(0x7fc00000)); }
    static Floats load(const float* p) { return _mm512_loadu_ps(p); }
    static void store(float* p, Floats v) { _mm512_storeu_ps(p, v); }
    static Floats select(Mask m, Floats if_set, Floats otherwise) { return _mm512_mask_blend_ps(m, otherwise, if_set); }
    static Mask finite(Floats q) {
        return _mm512_cmplt_epi32_mask(_mm512_castps_si512(magnitude(q)), _mm512_set1_epi32(0x7f800000));
    }
    static Mask both(Mask a, Mask b) { return Mask(a & b); }
    static Mask either(Mask a, Mask b) { return Mask(a | b); }
    static bool all(Mask m) { return m == 0xffff; }
    static bool none(Mask m) { return m == 0; }
    static int first(Ints v) { return _mm_cvtsi128_si32(_mm512_castsi512_si128(v)); }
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
    static Floats gather(const float* base, Ints index) { return _mm512_i32gather_ps(index, base, 4); }
    // Lanes not in m read nothing and hold 0.
    static Floats gather(const float* base, Ints index, Mask m) {
        return _mm512_mask_i32gather_ps(_mm512_setzero_ps(), m, index, base, 4);
    }
    // Lane k of part p of 16 RGB pixels' 48 samples: the value of pixel (16 p + k) / 3.
    static __m512i spread_index(std::size_t part) {
        alignas(64) static constexpr int pixels[3][count] = {
            {0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5},
            {5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10},
            {10, 11, 11, 11, 12, 12, 12, 13, 13, 13, 14, 14, 14, 15, 15, 15}};
        return _mm512_load_si512(pixels[part]);
    }
    static Floats spread(Floats v, std::size_t part) { return _mm512_permutexvar_ps(spread_index(part), v); }
    static Mask spread(Mask m, std::size_t part) {
        const __m512i lanes = _mm512_permutexvar_epi32(spread_index(part), _mm512_maskz_set1_epi32(m, -1));
        return _mm512_test_epi32_mask(lanes, lanes);
    }
};

}  // namespace

#include "stacking/resampling/resampling_groups_body.inl"

}  // namespace vantu::stacking::avx512

VANTU_TARGET_END
