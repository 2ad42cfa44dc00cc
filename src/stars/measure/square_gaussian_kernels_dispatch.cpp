#include "stars/measure/square_gaussian_kernels.hpp"

#include <initializer_list>

namespace vantu::stars {

const SquareGaussianKernels* square_gaussian_kernels_for(platform::CpuTarget target) {
    if (!platform::cpu_supports(target)) return nullptr;
    switch (target) {
        case platform::CpuTarget::avx512: return &avx512_target::square_gaussian_kernel_table;
        case platform::CpuTarget::avx2: return &avx2_target::square_gaussian_kernel_table;
        case platform::CpuTarget::baseline: return &baseline_target::square_gaussian_kernel_table;
        default: return nullptr;
    }
}

const SquareGaussianKernels& square_gaussian_kernels() {
    static const SquareGaussianKernels& chosen = []() -> const SquareGaussianKernels& {
        for (const platform::CpuTarget target : {platform::CpuTarget::avx512, platform::CpuTarget::avx2})
            if (const SquareGaussianKernels* build = square_gaussian_kernels_for(target)) return *build;
        return baseline_target::square_gaussian_kernel_table;
    }();
    return chosen;
}

}  // namespace vantu::stars
