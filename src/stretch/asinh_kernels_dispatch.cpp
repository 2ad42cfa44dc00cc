#include <initializer_list>

#include "stretch/asinh_kernels.hpp"

namespace vantu::stretch {

const AsinhKernels* asinh_kernels_for(platform::CpuTarget target) {
    if (!platform::cpu_supports(target)) return nullptr;
    switch (target) {
        case platform::CpuTarget::avx512: return &avx512_target::asinh_kernel_table;
        case platform::CpuTarget::avx2: return &avx2_target::asinh_kernel_table;
        case platform::CpuTarget::baseline: return &baseline_target::asinh_kernel_table;
        default: return nullptr;
    }
}

const AsinhKernels& asinh_kernels() {
    static const AsinhKernels& chosen = []() -> const AsinhKernels& {
        for (const platform::CpuTarget target : {platform::CpuTarget::avx512, platform::CpuTarget::avx2})
            if (const AsinhKernels* build = asinh_kernels_for(target)) return *build;
        return baseline_target::asinh_kernel_table;
    }();
    return chosen;
}

}  // namespace vantu::stretch
