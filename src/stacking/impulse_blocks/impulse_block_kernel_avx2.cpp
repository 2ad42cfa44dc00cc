// The eight-sample impulse test on 256-bit AVX2 registers.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>

#include "base/robust_stats.hpp"
#include "platform/processor/target_region.hpp"
#include "stacking/impulse_blocks/impulse_block_kernel.hpp"

VANTU_TARGET_BEGIN("avx2")

namespace vantu::stacking::avx2_target {

constexpr std::size_t vector_bytes = 32;

#include "stacking/impulse_blocks/impulse_block_kernel_body.inl"

}  // namespace vantu::stacking::avx2_target

VANTU_TARGET_END
