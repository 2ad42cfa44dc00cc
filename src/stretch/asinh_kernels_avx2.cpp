// The asinh kernel on 256-bit AVX2 registers.
#include <immintrin.h>

#include <bit>
#include <cstddef>
#include <cstdint>

#include "platform/processor/target_region.hpp"
#include "stretch/asinh_kernels.hpp"

VANTU_TARGET_BEGIN("avx2")

namespace vantu::stretch::avx2_target {

// Eight floats per step; the size must match the 256-bit intrinsic below.
constexpr std::size_t vector_bytes = 32;
constexpr platform::CpuTarget kernel_target = platform::CpuTarget::avx2;

namespace {
using Floats = float __attribute__((vector_size(vector_bytes)));
// IEEE 754 square roots are correctly rounded in each lane, so this step gives the same bits at
// any register width.
Floats square_root(Floats x) { return _mm256_sqrt_ps(x); }
}  // namespace

#include "stretch/asinh_kernels_body.inl"

}  // namespace vantu::stretch::avx2_target

VANTU_TARGET_END
