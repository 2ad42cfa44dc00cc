// The passes on 512-bit AVX-512 registers: eight positions at a time. No fused operations, so
// every lane rounds as the baseline build does.
#include <immintrin.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <stdexcept>
#include <type_traits>

#include "platform/processor/target_region.hpp"
#include "platform/memory/thread_scratch.hpp"
#include "stacking/batch/pass_kernels/batch_pass_kernels.hpp"
#include "stacking/batch/pass_kernels/scalar_lanes.hpp"

VANTU_TARGET_BEGIN("avx512f")

namespace vantu::stacking::avx512_target {
namespace {

using Doubles = double __attribute__((vector_size(64)));  // __m512d without its may_alias

// The zero-masked forms: GCC 12's plain ones warn about their undefined pass-through.
Doubles square_root(Doubles x) { return _mm512_maskz_sqrt_pd(0xFF, x); }
std::uint64_t lane_bits(Doubles mask) {
    const __m512i bits = reinterpret_cast<__m512i>(mask);
    return _mm512_test_epi64_mask(bits, bits);
}
Doubles rounded_to_float(Doubles x) { return _mm512_maskz_cvtps_pd(0xFF, _mm512_maskz_cvtpd_ps(0xFF, x)); }
Doubles widen_floats(const float* from) { return _mm512_maskz_cvtps_pd(0xFF, _mm256_loadu_ps(from)); }
void narrow_floats(float* to, Doubles x) { _mm256_storeu_ps(to, _mm512_maskz_cvtpd_ps(0xFF, x)); }
Doubles widen_counts(const std::uint32_t* from) {
    return _mm512_maskz_cvtepi32_pd(0xFF, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from)));
}
void narrow_counts(std::uint32_t* to, Doubles x) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), _mm512_maskz_cvttpd_epi32(0xFF, x));
}
Doubles gather_doubles(const double* table, Doubles index) {
    return _mm512_mask_i32gather_pd(_mm512_setzero_pd(), 0xFF, _mm512_maskz_cvttpd_epi32(0xFF, index), table, 8);
}

}  // namespace

#include "stacking/batch/pass_kernels/vector_lanes.inl"
#include "stacking/batch/pass_kernels/batch_pass_body.inl"

}  // namespace vantu::stacking::avx512_target

VANTU_TARGET_END
