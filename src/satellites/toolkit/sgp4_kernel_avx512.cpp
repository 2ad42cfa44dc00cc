// AVX-512 build of the SGP4 kernel: thirty-two instants at a time in four registers side by side
// (see paired_lanes.hpp), an end of up to sixteen in two. No fused operations, so every lane
// rounds as the baseline build does.
#include <immintrin.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "satellites/toolkit/paired_lanes.hpp"
#include "satellites/toolkit/sgp4_constants.hpp"
#include "satellites/toolkit/sgp4_kernel.hpp"
#include "satellites/toolkit/sgp4_resonance_walk.hpp"

namespace vantu::satellites::toolkit::avx512 {
namespace {

struct Register : trig::lanes::LaneMembers<Register> {
    static constexpr std::size_t width = 8;
    using Vector = double __attribute__((vector_size(64)));  // __m512d without its may_alias
    using Mask = decltype(Vector{} < Vector{});
    using Bits = std::uint64_t __attribute__((vector_size(64)));
    static __mmask8 lanes_set(Mask mask) { return _mm512_test_epi64_mask((__m512i)mask, (__m512i)mask); }
    static Vector broadcast(double value) { return _mm512_set1_pd(value); }
    static Vector load(const double* from) { return _mm512_load_pd(from); }
    static void store(double* to, Vector value) { _mm512_store_pd(to, value); }
    static Vector select(Mask mask, Vector a, Vector b) { return _mm512_mask_blend_pd(lanes_set(mask), b, a); }
    static bool any(Mask mask) { return lanes_set(mask) != 0; }
    static bool all(Mask mask) { return lanes_set(mask) == 0xFF; }
    static Vector abs(Vector x) { return _mm512_abs_pd(x); }
    // The zero-masked forms: GCC 12's plain ones warn about their undefined pass-through.
    static Vector sqrt(Vector x) { return _mm512_maskz_sqrt_pd(0xFF, x); }
    static Vector truncate(Vector x) { return _mm512_maskz_roundscale_pd(0xFF, x, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC); }
};

}  // namespace

namespace wide {
namespace {
using Lanes = trig::lanes::PairedLanes<trig::lanes::PairedLanes<Register>>;
}  // namespace
#include "satellites/toolkit/sgp4_kernel_body.inl"
}  // namespace wide

namespace narrow {
namespace {
using Lanes = trig::lanes::PairedLanes<Register>;
}  // namespace
#include "satellites/toolkit/sgp4_kernel_body.inl"
}  // namespace narrow

#include "satellites/toolkit/sgp4_kernel_widths.inl"

}  // namespace vantu::satellites::toolkit::avx512
