// The leave-one-out loops on 256-bit AVX2 registers.
#include <cstddef>
#include <cstdint>

#include "platform/processor/target_region.hpp"
#include "stacking/masters/leave_one_out_kernels/leave_one_out_kernels.hpp"

VANTU_TARGET_BEGIN("avx2")

namespace vantu::stacking::avx2_target {

constexpr std::size_t vector_bytes = 32;

#include "stacking/masters/leave_one_out_kernels/leave_one_out_body.inl"

}  // namespace vantu::stacking::avx2_target

VANTU_TARGET_END
