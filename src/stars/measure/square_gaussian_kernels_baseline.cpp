// The square Gaussian row loop for any x86-64 processor (SSE2).
#include <cstddef>

#include "stars/measure/square_gaussian_kernels.hpp"

namespace vantu::stars::baseline_target {

constexpr std::size_t vector_bytes = 16;
constexpr platform::CpuTarget kernel_target = platform::CpuTarget::baseline;

#include "stars/measure/square_gaussian_kernels_body.inl"

}  // namespace vantu::stars::baseline_target
