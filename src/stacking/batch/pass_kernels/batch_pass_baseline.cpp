// The passes for any x86-64 processor: one position at a time.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <stdexcept>
#include <type_traits>

#include "platform/memory/thread_scratch.hpp"
#include "stacking/batch/pass_kernels/batch_pass_kernels.hpp"
#include "stacking/batch/pass_kernels/scalar_lanes.hpp"

namespace vantu::stacking::baseline_target {

using Lanes = ScalarLanes;

#include "stacking/batch/pass_kernels/batch_pass_body.inl"

}  // namespace vantu::stacking::baseline_target
