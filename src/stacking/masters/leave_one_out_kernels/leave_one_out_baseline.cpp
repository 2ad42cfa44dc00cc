// The leave-one-out loops for any x86-64 processor (SSE2).
#include <cstddef>
#include <cstdint>

#include "stacking/masters/leave_one_out_kernels/leave_one_out_kernels.hpp"

namespace vantu::stacking::baseline_target {

constexpr std::size_t vector_bytes = 16;

#include "stacking/masters/leave_one_out_kernels/leave_one_out_body.inl"

}  // namespace vantu::stacking::baseline_target
