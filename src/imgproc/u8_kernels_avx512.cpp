// The 8-bit kernels on 512-bit AVX-512 registers, whose byte and word lanes need AVX-512BW.
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "imgproc/u8_kernels.hpp"
#include "platform/processor/target_region.hpp"

VANTU_TARGET_BEGIN("avx512f,avx512bw")

namespace vantu::imgproc::avx512_target {

constexpr std::size_t vector_bytes = 64;
constexpr platform::CpuTarget kernel_target = platform::CpuTarget::avx512;

#include "imgproc/u8_kernels_body.inl"

}  // namespace vantu::imgproc::avx512_target

VANTU_TARGET_END
