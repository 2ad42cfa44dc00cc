// The 8-bit kernels on 256-bit AVX2 registers.
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "imgproc/u8_kernels.hpp"
#include "platform/processor/target_region.hpp"

VANTU_TARGET_BEGIN("avx2")

namespace vantu::imgproc::avx2_target {

constexpr std::size_t vector_bytes = 32;
constexpr platform::CpuTarget kernel_target = platform::CpuTarget::avx2;

#include "imgproc/u8_kernels_body.inl"

}  // namespace vantu::imgproc::avx2_target

VANTU_TARGET_END
