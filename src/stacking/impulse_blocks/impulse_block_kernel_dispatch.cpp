/*
 * Selects the build of the impulse kernel from one table that serves both the automatic choice and
 * the choice by target.
 */
#include "platform/processor/kernel_builds.hpp"
#include "stacking/impulse_blocks/impulse_block_kernel.hpp"

namespace vantu::stacking {
namespace {

constexpr platform::TargetBuild<ImpulseBlockKernel> builds[] = {
    {platform::CpuTarget::avx2, &avx2_target::filter_impulse_block},
    {platform::CpuTarget::baseline, &baseline_target::filter_impulse_block},
};

}  // namespace

ImpulseBlockKernel impulse_block_kernel() {
    // Chosen on the first call and then kept; C++ makes this initialisation safe when several
    // threads arrive together.
    static const ImpulseBlockKernel chosen = platform::best_build(builds);
    return chosen;
}

ImpulseBlockKernel impulse_block_kernel_for(platform::CpuTarget target) { return platform::build_for(builds, target); }

}  // namespace vantu::stacking
