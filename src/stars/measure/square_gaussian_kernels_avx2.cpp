// The square Gaussian row loop on 256-bit AVX2 registers.
#include <cstddef>

#include "platform/processor/target_region.hpp"
#include "stars/measure/square_gaussian_kernels.hpp"

VANTU_TARGET_BEGIN("avx2")

namespace vantu::stars::avx2_target {

constexpr std::size_t vector_bytes = 32;
constexpr platform::CpuTarget kernel_target = platform::CpuTarget::avx2;

#include "stars/measure/square_gaussian_kernels_body.inl"

}  // namespace vantu::stars::avx2_target

VANTU_TARGET_END
