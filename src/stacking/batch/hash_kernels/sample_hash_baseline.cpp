// The hash sum for any x86-64 processor (SSE2).
#include <cstddef>
#include <cstdint>

#include "stacking/batch/hash_kernels/sample_hash_kernels.hpp"

namespace vantu::stacking::baseline_target {

constexpr std::size_t vector_bytes = 16;

#include "stacking/batch/hash_kernels/sample_hash_body.inl"

}  // namespace vantu::stacking::baseline_target
