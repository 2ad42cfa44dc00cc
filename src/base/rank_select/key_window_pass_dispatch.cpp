#include "base/rank_select/key_window_pass.hpp"

#include <initializer_list>

namespace vantu::base {

const KeyWindowKernels* key_window_kernels_for(platform::CpuTarget target) {
    if (!platform::cpu_supports(target)) return nullptr;
    switch (target) {
        case platform::CpuTarget::avx512: return &avx512_target::key_window_kernel_table;
        case platform::CpuTarget::avx2: return &avx2_target::key_window_kernel_table;
        case platform::CpuTarget::baseline: return &baseline_target::key_window_kernel_table;
        default: return nullptr;
    }
}

const KeyWindowKernels& key_window_kernels() {
    static const KeyWindowKernels& chosen = []() -> const KeyWindowKernels& {
        for (const platform::CpuTarget target : {platform::CpuTarget::avx512, platform::CpuTarget::avx2})
            if (const KeyWindowKernels* build = key_window_kernels_for(target)) return *build;
        return baseline_target::key_window_kernel_table;
    }();
    return chosen;
}

}  // namespace vantu::base
