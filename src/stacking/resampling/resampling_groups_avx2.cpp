// Resampling groups on AVX2: eight positions in two sets of four double lanes.
#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "platform/target_region.hpp"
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
        __m256d low, high_x, high_y, edge_x, edge_y, c, d, d_dy, c_dy, translation_x;
        __m256i last_column, last_row, width, channels;

        explicit Geometry(const ResampleRow& row) {
            const double tolerance = 1e-9, last_x = double(row.width - 1), last_y = double(row.height - 1);
            const double dy = row.y - row.translation_y;
            low = _mm256_set1_pd(-tolerance);
            high_x = _mm256_set1_pd(last_x + tolerance);
            high_y = _mm256_set1_pd(last_y + tolerance);
            edge_x = _mm256_set1_pd(last_x);
            edge_y = _mm256_set1_pd(last_y);
            c = _mm256_set1_pd(row.c);
            d = _mm256_set1_pd(row.d);
            d_dy = _mm256_set1_pd(row.d * dy);
            c_dy = _mm256_set1_pd(row.c * dy);
            translation_x = _mm256_set1_pd(row.translation_x);
            last_column = _mm256_set1_epi32(int(row.width - 1));
            last_row = _mm256_set1_epi32(int(row.height - 1));
            width = _mm256_set1_epi32(int(row.width));
            channels = _mm256_set1_epi32(int(row.channels));
        }

        struct Half {
            __m256d inside;
            __m128i kx, ky;
            __m128 fx, fy;
        };

        Half half(double first_x) const {
            const __m256d x = _mm256_add_pd(_mm256_set1_pd(first_x), _mm256_setr_pd(0.0, 1.0, 2.0, 3.0));
            const __m256d dx = _mm256_sub_pd(x, translation_x);
            const __m256d sx = _mm256_add_pd(_mm256_mul_pd(c, dx), d_dy);
            const __m256d sy = _mm256_sub_pd(c_dy, _mm256_mul_pd(d, dx));
            const __m256d inside =
                _mm256_and_pd(_mm256_and_pd(_mm256_cmp_pd(sx, low, _CMP_GE_OQ), _mm256_cmp_pd(sx, high_x, _CMP_LE_OQ)),
                              _mm256_and_pd(_mm256_cmp_pd(sy, low, _CMP_GE_OQ), _mm256_cmp_pd(sy, high_y, _CMP_LE_OQ)));
            // std::clamp(v, low, high) for NaN-free v, the operands in this order so that -0 stays.
            const __m256d px = _mm256_min_pd(edge_x, _mm256_max_pd(_mm256_setzero_pd(), sx));
            const __m256d py = _mm256_min_pd(edge_y, _mm256_max_pd(_mm256_setzero_pd(), sy));
            const __m128i kx = _mm256_cvttpd_epi32(px), ky = _mm256_cvttpd_epi32(py);
            return Half{inside, kx, ky, _mm256_cvtpd_ps(_mm256_sub_pd(px, _mm256_cvtepi32_pd(kx))),
                        _mm256_cvtpd_ps(_mm256_sub_pd(py, _mm256_cvtepi32_pd(ky)))};
        }

        // The low halves of four 64-bit mask lanes as four 32-bit lanes.
        static __m128i narrow(__m256d mask) {
            const __m256i packed =
                _mm256_permutevar8x32_epi32(_mm256_castpd_si256(mask), _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7));
            return _mm256_castsi256_si128(packed);
        }

        Positions positions(double first_x) const {
            const Half low_half = half(first_x), high_half = half(first_x + 4.0);
            return Positions{_mm256_castsi256_ps(_mm256_set_m128i(narrow(high_half.inside), narrow(low_half.inside))),
                             _mm256_set_m128i(high_half.kx, low_half.kx), _mm256_set_m128i(high_half.ky, low_half.ky),
                             _mm256_set_m128(high_half.fx, low_half.fx), _mm256_set_m128(high_half.fy, low_half.fy)};
        }

        Neighbours neighbours(Ints kx, Ints ky) const {
            const __m256i one = _mm256_set1_epi32(1);
            const __m256i kx1 = _mm256_min_epi32(_mm256_add_epi32(kx, one), last_column);
            const __m256i ky1 = _mm256_min_epi32(_mm256_add_epi32(ky, one), last_row);
            const __m256i row0 = _mm256_mullo_epi32(ky, width), row1 = _mm256_mullo_epi32(ky1, width);
            return Neighbours{_mm256_mullo_epi32(_mm256_add_epi32(row0, kx), channels),
                              _mm256_mullo_epi32(_mm256_add_epi32(row0, kx1), channels),
                              _mm256_mullo_epi32(_mm256_add_epi32(row1, kx), channels),
                              _mm256_mullo_epi32(_mm256_add_epi32(row1, kx1), channels)};
        }
    };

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
