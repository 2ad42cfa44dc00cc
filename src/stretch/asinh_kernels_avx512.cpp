// The asinh kernel on 512-bit AVX-512 registers.
#include <immintrin.h>

#include <bit>
#include <cstddef>
#include <cstdint>

#include "platform/processor/target_region.hpp"
#include "stretch/asinh_kernels.hpp"

VANTU_TARGET_BEGIN("avx512f")

namespace vantu::stretch::avx512_target {

// Sixteen floats per step; the size must match the 512-bit intrinsic below.
constexpr std::size_t vector_bytes = 64;
constexpr platform::CpuTarget kernel_target = platform::CpuTarget::avx512;

namespace {
using Floats = float __attribute__((vector_size(vector_bytes)));
// The mask has one bit per lane, and 0xffff sets all sixteen, so no lane is zeroed and this is a
// plain square root.
Floats square_root(Floats x) { return _mm512_maskz_sqrt_ps(0xffff, x); }
}  // namespace

#include "stretch/asinh_kernels_body.inl"

}  // namespace vantu::stretch::avx512_target

VANTU_TARGET_END
