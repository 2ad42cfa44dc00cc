// The passes on 256-bit AVX2 registers, two at a time: eight positions a block. No fused
// operations, so every lane rounds as the baseline build does.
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

VANTU_TARGET_BEGIN("avx2")

namespace vantu::stacking::avx2_target {
namespace {

using Doubles = double __attribute__((vector_size(32)));  // __m256d without its may_alias

Doubles square_root(Doubles x) { return _mm256_sqrt_pd(x); }
std::uint64_t lane_bits(Doubles mask) { return static_cast<std::uint64_t>(_mm256_movemask_pd(mask)); }
Doubles rounded_to_float(Doubles x) { return _mm256_cvtps_pd(_mm256_cvtpd_ps(x)); }
Doubles widen_floats(const float* from) { return _mm256_cvtps_pd(_mm_loadu_ps(from)); }
void narrow_floats(float* to, Doubles x) { _mm_storeu_ps(to, _mm256_cvtpd_ps(x)); }
Doubles widen_counts(const std::uint32_t* from) {
    return _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from)));
}
void narrow_counts(std::uint32_t* to, Doubles x) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm256_cvttpd_epi32(x));
}
// The masked form: GCC 12's plain one leaves its pass-through undefined.
Doubles gather_doubles(const double* table, Doubles index) {
    const __m256d every_lane = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
    return _mm256_mask_i32gather_pd(_mm256_setzero_pd(), table, _mm256_cvttpd_epi32(index), every_lane, 8);
}

}  // namespace

namespace one_register {
#include "stacking/batch/pass_kernels/vector_lanes.inl"
}
#include "stacking/batch/pass_kernels/paired_lanes.inl"
namespace {
using Lanes = PairedLanes<one_register::Lanes>;
}
#include "stacking/batch/pass_kernels/batch_pass_body.inl"

}  // namespace vantu::stacking::avx2_target

VANTU_TARGET_END
