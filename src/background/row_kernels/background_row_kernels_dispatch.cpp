/*
 * Chooses the row kernel for each surface type from a table of builds, either for a named target
 * or as the best one for this processor.
 */
#include "background/row_kernels/background_row_kernels.hpp"
#include "platform/processor/kernel_builds.hpp"

namespace vantu::background {
namespace {

// There is no fused or 512-bit polynomial build, so a request for either target gives null.
constexpr platform::TargetBuild<PolynomialRowKernel> polynomial_builds[] = {
    {platform::CpuTarget::avx2, &avx2_target::evaluate_polynomial_row},
    {platform::CpuTarget::baseline, &baseline_target::evaluate_polynomial_row},
};

constexpr platform::TargetBuild<RadialBasisRowKernel> radial_basis_builds[] = {
    {platform::CpuTarget::avx512, &avx512_target::evaluate_radial_basis_row},
    {platform::CpuTarget::avx2_fma, &avx2_fma_target::evaluate_radial_basis_row},
    {platform::CpuTarget::baseline, &baseline_target::evaluate_radial_basis_row},
};

}  // namespace

PolynomialRowKernel polynomial_row_kernel_for(platform::CpuTarget target) {
    return platform::build_for(polynomial_builds, target);
}

RadialBasisRowKernel radial_basis_row_kernel_for(platform::CpuTarget target) {
    return platform::build_for(radial_basis_builds, target);
}

PolynomialRowKernel polynomial_row_kernel() {
    // The static is initialised once, even when threads make the first call together; later calls
    // return the same pointer without choosing again.
    static const PolynomialRowKernel chosen = platform::best_build(polynomial_builds);
    return chosen;
}

RadialBasisRowKernel radial_basis_row_kernel() {
    static const RadialBasisRowKernel chosen = platform::best_build(radial_basis_builds);
    return chosen;
}

}  // namespace vantu::background
