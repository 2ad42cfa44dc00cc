// The calibration of a run of samples on 512-bit AVX-512 registers.
#include <cstddef>
#include <limits>

#include "platform/processor/target_region.hpp"
#include "stacking/calibration_masters/sample_kernel/calibration_sample_kernel.hpp"

VANTU_TARGET_BEGIN("avx512f")

namespace vantu::stacking::avx512_target {

constexpr std::size_t vector_bytes = 64;

#include "stacking/calibration_masters/sample_kernel/calibration_sample_kernel_body.inl"

}  // namespace vantu::stacking::avx512_target

VANTU_TARGET_END
