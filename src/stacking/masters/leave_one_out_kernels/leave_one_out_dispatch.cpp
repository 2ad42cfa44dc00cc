/*
 * Picks one build of the leave-one-out loops from a single table, either the best one or the one
 * for a named target.
 */
#include "platform/processor/kernel_builds.hpp"
#include "stacking/masters/leave_one_out_kernels/leave_one_out_kernels.hpp"

namespace vantu::stacking {
namespace {

constexpr platform::TargetBuild<const LeaveOneOutKernels*> builds[] = {
    {platform::CpuTarget::avx2, &avx2_target::leave_one_out_build},
    {platform::CpuTarget::baseline, &baseline_target::leave_one_out_build},
};

}  // namespace

const LeaveOneOutKernels* leave_one_out_kernels_for(platform::CpuTarget target) {
    return platform::build_for(builds, target);
}

const LeaveOneOutKernels& leave_one_out_kernels() {
    // The static is initialised once, even when several threads make the first call together.
    static const LeaveOneOutKernels& chosen = *platform::best_build(builds);
    return chosen;
}

}  // namespace vantu::stacking
