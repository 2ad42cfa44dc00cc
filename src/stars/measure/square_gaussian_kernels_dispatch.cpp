#include "platform/processor/kernel_builds.hpp"
#include "stars/measure/square_gaussian_kernels.hpp"

namespace vantu::stars {
namespace {

constexpr platform::TargetBuild<const SquareGaussianKernels*> builds[] = {
    {platform::CpuTarget::avx512, &avx512_target::square_gaussian_kernel_table},
    {platform::CpuTarget::avx2, &avx2_target::square_gaussian_kernel_table},
    {platform::CpuTarget::baseline, &baseline_target::square_gaussian_kernel_table},
};

}  // namespace

const SquareGaussianKernels* square_gaussian_kernels_for(platform::CpuTarget target) {
    return platform::build_for(builds, target);
}

const SquareGaussianKernels& square_gaussian_kernels() {
    static const SquareGaussianKernels& chosen = *platform::best_build(builds);
    return chosen;
}

}  // namespace vantu::stars
