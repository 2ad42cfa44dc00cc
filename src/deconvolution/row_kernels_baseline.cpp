// The row kernels for any x86-64 processor (SSE2).
#include <cstddef>

#include "deconvolution/row_kernels.hpp"

namespace vantu::deconvolution::baseline_target {

constexpr std::size_t vector_bytes = 16;
constexpr platform::CpuTarget kernel_target = platform::CpuTarget::baseline;

#include "deconvolution/row_kernels_body.inl"

}  // namespace vantu::deconvolution::baseline_target
