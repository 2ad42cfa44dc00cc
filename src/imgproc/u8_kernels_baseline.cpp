// The 8-bit kernels for any x86-64 processor (SSE2).
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "imgproc/u8_kernels.hpp"

namespace vantu::imgproc::baseline_target {

constexpr std::size_t vector_bytes = 16;
constexpr platform::CpuTarget kernel_target = platform::CpuTarget::baseline;

#include "imgproc/u8_kernels_body.inl"

}  // namespace vantu::imgproc::baseline_target
