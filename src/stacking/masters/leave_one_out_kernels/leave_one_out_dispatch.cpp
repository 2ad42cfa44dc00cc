#include "stacking/masters/leave_one_out_kernels/leave_one_out_kernels.hpp"

namespace vantu::stacking {

const LeaveOneOutKernels* leave_one_out_kernels_for(platform::CpuTarget target) {
    if (!platform::cpu_supports(target)) return nullptr;
    switch (target) {
        case platform::CpuTarget::avx2: return &avx2_target::leave_one_out_build;
        case platform::CpuTarget::baseline: return &baseline_target::leave_one_out_build;
        default: return nullptr;
    }
}

const LeaveOneOutKernels& leave_one_out_kernels() {
    static const LeaveOneOutKernels& chosen = [&]() -> const LeaveOneOutKernels& {
        if (const LeaveOneOutKernels* build = leave_one_out_kernels_for(platform::CpuTarget::avx2)) return *build;
        return baseline_target::leave_one_out_build;
    }();
    return chosen;
}

}  // namespace vantu::stacking
