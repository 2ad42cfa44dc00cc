// The square Gaussian row loop on 512-bit AVX-512 registers.
#include <cstddef>

#include "platform/processor/target_region.hpp"
#include "stars/measure/square_gaussian_kernels.hpp"

VANTU_TARGET_BEGIN("avx512f")

namespace vantu::stars::avx512_target {

constexpr std::size_t vector_bytes = 64;
constexpr platform::CpuTarget kernel_target = platform::CpuTarget::avx512;

#include "stars/measure/square_gaussian_kernels_body.inl"

}  // namespace vantu::stars::avx512_target

VANTU_TARGET_END
