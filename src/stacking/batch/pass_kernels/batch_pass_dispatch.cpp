#include <initializer_list>

#include "stacking/batch/pass_kernels/batch_pass_kernels.hpp"

namespace vantu::stacking {

const BatchPassKernels* batch_pass_kernels_for(platform::CpuTarget target) {
    if (!platform::cpu_supports(target)) return nullptr;
    switch (target) {
        case platform::CpuTarget::avx512: return &avx512_target::pass_kernels();
        case platform::CpuTarget::avx2: return &avx2_target::pass_kernels();
        case platform::CpuTarget::baseline: return &baseline_target::pass_kernels();
        default: return nullptr;
    }
}

const BatchPassKernels& batch_pass_kernels() {
    static const BatchPassKernels& chosen = [&]() -> const BatchPassKernels& {
        for (const platform::CpuTarget target : {platform::CpuTarget::avx512, platform::CpuTarget::avx2})
            if (const BatchPassKernels* build = batch_pass_kernels_for(target)) return *build;
        return baseline_target::pass_kernels();
    }();
    return chosen;
}

}  // namespace vantu::stacking
