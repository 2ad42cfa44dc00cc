#include "background/row_kernels/background_row_kernels.hpp"

namespace vantu::background {

PolynomialRowKernel polynomial_row_kernel_for(platform::CpuTarget target) {
    if (!platform::cpu_supports(target)) return nullptr;
    switch (target) {
        case platform::CpuTarget::avx2: return &avx2_target::evaluate_polynomial_row;
        case platform::CpuTarget::baseline: return &baseline_target::evaluate_polynomial_row;
        default: return nullptr;
    }
}

RadialBasisRowKernel radial_basis_row_kernel_for(platform::CpuTarget target) {
    if (!platform::cpu_supports(target)) return nullptr;
    switch (target) {
        case platform::CpuTarget::avx512: return &avx512_target::evaluate_radial_basis_row;
        case platform::CpuTarget::avx2_fma: return &avx2_fma_target::evaluate_radial_basis_row;
        case platform::CpuTarget::baseline: return &baseline_target::evaluate_radial_basis_row;
        default: return nullptr;
    }
}

PolynomialRowKernel polynomial_row_kernel() {
    static const PolynomialRowKernel chosen = [] {
        const PolynomialRowKernel avx2 = polynomial_row_kernel_for(platform::CpuTarget::avx2);
        return avx2 ? avx2 : &baseline_target::evaluate_polynomial_row;
    }();
    return chosen;
}

RadialBasisRowKernel radial_basis_row_kernel() {
    static const RadialBasisRowKernel chosen = [] {
        for (const platform::CpuTarget target : {platform::CpuTarget::avx512, platform::CpuTarget::avx2_fma})
            if (const RadialBasisRowKernel kernel = radial_basis_row_kernel_for(target)) return kernel;
        return &baseline_target::evaluate_radial_basis_row;
    }();
    return chosen;
}

}  // namespace vantu::background
