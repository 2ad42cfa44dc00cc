// The row kernels on 256-bit AVX2 registers (no FMA: the sums are not fused).
#include <cstddef>

#include "deconvolution/row_kernels.hpp"
#include "platform/processor/target_region.hpp"

VANTU_TARGET_BEGIN("avx2")

namespace vantu::deconvolution::avx2_target {

constexpr std::size_t vector_bytes = 32;
constexpr platform::CpuTarget kernel_target = platform::CpuTarget::avx2;

#include "deconvolution/row_kernels_body.inl"

}  // namespace vantu::deconvolution::avx2_target

VANTU_TARGET_END
