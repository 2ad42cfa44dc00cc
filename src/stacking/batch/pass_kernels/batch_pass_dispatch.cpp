/*
 * Maps a processor target to the set of pass functions built for it, through a table of targets
 * and accessors. One entry point looks up a given target and may find nothing, the other settles
 * on the best build.
 */
#include "platform/processor/kernel_builds.hpp"
#include "stacking/batch/pass_kernels/batch_pass_kernels.hpp"

namespace vantu::stacking {
namespace {

using PassKernelsOfTarget = const BatchPassKernels& (*)();

constexpr platform::TargetBuild<PassKernelsOfTarget> builds[] = {
    {platform::CpuTarget::avx512, &avx512_target::pass_kernels, platform::Verification::unverified},
    {platform::CpuTarget::avx2, &avx2_target::pass_kernels},
    {platform::CpuTarget::baseline, &baseline_target::pass_kernels},
};

}  // namespace

const BatchPassKernels* batch_pass_kernels_for(platform::CpuTarget target) {
    const PassKernelsOfTarget build = platform::build_for(builds, target);
    // The accessor is called only when a build was found, so the null case never reaches it.
    return build ? &build() : nullptr;
}

const BatchPassKernels& batch_pass_kernels() {
    // A function-local static is initialised once even under concurrent first calls, so later
    // calls all return the same kernels.
    static const BatchPassKernels& chosen = platform::best_build(builds)();
    return chosen;
}

}  // namespace vantu::stacking
