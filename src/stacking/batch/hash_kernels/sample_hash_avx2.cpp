// The hash sum on 256-bit AVX2 registers.
#include <cstddef>
#include <cstdint>

#include "platform/processor/target_region.hpp"
#include "stacking/batch/hash_kernels/sample_hash_kernels.hpp"

VANTU_TARGET_BEGIN("avx2")

namespace vantu::stacking::avx2_target {

constexpr std::size_t vector_bytes = 32;

#include "stacking/batch/hash_kernels/sample_hash_body.inl"

}  // namespace vantu::stacking::avx2_target

VANTU_TARGET_END
