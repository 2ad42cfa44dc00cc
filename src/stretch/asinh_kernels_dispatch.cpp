/*
 * Selects the asinh build to run, from one table that serves both the lookup by target and the
 * default choice.
 */
#include "platform/processor/kernel_builds.hpp"
#include "stretch/asinh_kernels.hpp"

namespace vantu::stretch {
namespace {

constexpr platform::TargetBuild<const AsinhKernels*> builds[] = {
    {platform::CpuTarget::avx512, &avx512_target::asinh_kernel_table},
    {platform::CpuTarget::avx2, &avx2_target::asinh_kernel_table},
    {platform::CpuTarget::baseline, &baseline_target::asinh_kernel_table},
};

}  // namespace

const AsinhKernels* asinh_kernels_for(platform::CpuTarget target) { return platform::build_for(builds, target); }

const AsinhKernels& asinh_kernels() {
    // Initialised on the first call, thread-safely, and reused afterwards, so the selection is not
    // repeated for each run of samples.
    static const AsinhKernels& chosen = *platform::best_build(builds);
    return chosen;
}

}  // namespace vantu::stretch
