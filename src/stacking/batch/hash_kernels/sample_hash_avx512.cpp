// The hash sum on 512-bit AVX-512 registers.
#include <cstddef>
#include <cstdint>

#include "platform/processor/target_region.hpp"
#include "stacking/batch/hash_kernels/sample_hash_kernels.hpp"

VANTU_TARGET_BEGIN("avx512f")

namespace vantu::stacking::avx512_target {

constexpr std::size_t vector_bytes = 64;

#include "stacking/batch/hash_kernels/sample_hash_body.inl"

}  // namespace vantu::stacking::avx512_target

VANTU_TARGET_END
