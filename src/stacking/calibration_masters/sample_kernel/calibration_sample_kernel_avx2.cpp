// The calibration of a run of samples on 256-bit AVX2 registers.
#include <cstddef>
#include <limits>

#include "platform/processor/target_region.hpp"
#include "stacking/calibration_masters/sample_kernel/calibration_sample_kernel.hpp"

VANTU_TARGET_BEGIN("avx2")

namespace vantu::stacking::avx2_target {

constexpr std::size_t vector_bytes = 32;

#include "stacking/calibration_masters/sample_kernel/calibration_sample_kernel_body.inl"

}  // namespace vantu::stacking::avx2_target

VANTU_TARGET_END
