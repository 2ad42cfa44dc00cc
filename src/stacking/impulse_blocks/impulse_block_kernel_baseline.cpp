// The eight-sample impulse test for any x86-64 processor (SSE2).
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>

#include "base/robust_stats.hpp"
#include "stacking/impulse_blocks/impulse_block_kernel.hpp"

namespace vantu::stacking::baseline_target {

constexpr std::size_t vector_bytes = 16;

#include "stacking/impulse_blocks/impulse_block_kernel_body.inl"

}  // namespace vantu::stacking::baseline_target

