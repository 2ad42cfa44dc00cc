// The calibration of a run of samples for any x86-64 processor (SSE2).
#include <cstddef>
#include <limits>

#include "stacking/calibration_masters/sample_kernel/calibration_sample_kernel.hpp"

namespace vantu::stacking::baseline_target {

constexpr std::size_t vector_bytes = 16;

#include "stacking/calibration_masters/sample_kernel/calibration_sample_kernel_body.inl"

}  // namespace vantu::stacking::baseline_target
