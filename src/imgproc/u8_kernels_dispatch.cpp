#include "imgproc/u8_kernels.hpp"

#include <initializer_list>

namespace vantu::imgproc {

const U8Kernels* u8_kernels_for(platform::CpuTarget target) {
    if (!platform::cpu_supports(target)) return nullptr;
    switch (target) {
        case platform::CpuTarget::avx512:
            return platform::cpu_features().avx512bw ? &avx512_target::u8_kernel_table : nullptr;
        case platform::CpuTarget::avx2: return &avx2_target::u8_kernel_table;
        case platform::CpuTarget::baseline: return &baseline_target::u8_kernel_table;
        default: return nullptr;
    }
}

const U8Kernels& u8_kernels() {
    static const U8Kernels& chosen = [] () -> const U8Kernels& {
        for (const platform::CpuTarget target : {platform::CpuTarget::avx512, platform::CpuTarget::avx2})
            if (const U8Kernels* build = u8_kernels_for(target)) return *build;
        return baseline_target::u8_kernel_table;
    }();
    return chosen;
}

}  // namespace vantu::imgproc
