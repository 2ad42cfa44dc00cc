// The asinh kernel for any x86-64 processor (SSE2).
#include <immintrin.h>

#include <bit>
#include <cstddef>
#include <cstdint>

#include "stretch/asinh_kernels.hpp"

namespace vantu::stretch::baseline_target {

constexpr std::size_t vector_bytes = 16;
constexpr platform::CpuTarget kernel_target = platform::CpuTarget::baseline;

namespace {
using Floats = float __attribute__((vector_size(vector_bytes)));
Floats square_root(Floats x) { return _mm_sqrt_ps(x); }
}  // namespace

#include "stretch/asinh_kernels_body.inl"

}  // namespace vantu::stretch::baseline_target
