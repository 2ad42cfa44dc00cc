// AVX2 build of the SGP4 kernel: eight instants at a time in two registers side by side (see
// paired_lanes.hpp), an end of up to four in one. No fused operations, so every lane rounds as
// the baseline build does.
#include <immintrin.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "satellites/toolkit/paired_lanes.hpp"
#include "satellites/toolkit/sgp4_constants.hpp"
#include "satellites/toolkit/sgp4_kernel.hpp"
#include "satellites/toolkit/sgp4_resonance_walk.hpp"

namespace vantu::satellites::toolkit::avx2 {
namespace {

struct Register : trig::lanes::LaneMembers<Register> {
    static constexpr std::size_t width = 4;
    using Vector = double __attribute__((vector_size(32)));  // __m256d without its may_alias
    using Mask = decltype(Vector{} < Vector{});
    using Bits = std::uint64_t __attribute__((vector_size(32)));
    static Vector broadcast(double value) { return _mm256_set1_pd(value); }
    static Vector load(const double* from) { return _mm256_load_pd(from); }
    static void store(double* to, Vector value) { _mm256_store_pd(to, value); }
    static Vector select(Mask mask, Vector a, Vector b) { return _mm256_blendv_pd(b, a, (Vector)mask); }
    static bool any(Mask mask) { return _mm256_movemask_pd((Vector)mask) != 0; }
    static bool all(Mask mask) { return _mm256_movemask_pd((Vector)mask) == 0xF; }
    static Vector abs(Vector x) { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), x); }
    static Vector sqrt(Vector x) { return _mm256_sqrt_pd(x); }
    static Vector truncate(Vector x) { return _mm256_round_pd(x, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC); }
};

}  // namespace

namespace wide {
namespace {
using Lanes = trig::lanes::PairedLanes<Register>;
}  // namespace
#include "satellites/toolkit/sgp4_kernel_body.inl"
}  // namespace wide

namespace narrow {
namespace {
using Lanes = Register;
}  // namespace
#include "satellites/toolkit/sgp4_kernel_body.inl"
}  // namespace narrow

#include "satellites/toolkit/sgp4_kernel_widths.inl"

}  // namespace vantu::satellites::toolkit::avx2
