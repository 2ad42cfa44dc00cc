#include "stacking/impulse_blocks/impulse_block_kernel.hpp"

namespace vantu::stacking {

ImpulseBlockKernel impulse_block_kernel() {
    static const ImpulseBlockKernel chosen = [] {
        const ImpulseBlockKernel avx2 = impulse_block_kernel_for(platform::CpuTarget::avx2);
        return avx2 ? avx2 : &baseline_target::filter_impulse_block;
    }();
    return chosen;
}

ImpulseBlockKernel impulse_block_kernel_for(platform::CpuTarget target) {
    if (!platform::cpu_supports(target)) return nullptr;
    switch (target) {
        case platform::CpuTarget::avx2: return &avx2_target::filter_impulse_block;
        case platform::CpuTarget::baseline: return &baseline_target::filter_impulse_block;
        default: return nullptr;
    }
}

}  // namespace vantu::stacking
