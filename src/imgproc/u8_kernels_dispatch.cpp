#include "imgproc/u8_kernels.hpp"

namespace vantu::imgproc {

const U8Kernels* u8_kernels_for(platform::CpuTarget target) {
    if (!platform::cpu_supports(target)) return nullptr;
    switch (target) {
        case platform::CpuTarget::avx2: return &avx2_target::u8_kernel_table;
        case platform::CpuTarget::baseline: return &baseline_target::u8_kernel_table;
        default: return nullptr;
    }
}

const U8Kernels& u8_kernels() {
    static const U8Kernels& chosen = [] () -> const U8Kernels& {
        const U8Kernels* avx2 = u8_kernels_for(platform::CpuTarget::avx2);
        return avx2 ? *avx2 : baseline_target::u8_kernel_table;
    }();
    return chosen;
}

}  // namespace vantu::imgproc
