/*
 * Selects among the per-pixel builds for the running processor from one table, keeping each answer
 * in a static so the returned span and reference stay valid.
 */
#include "platform/processor/kernel_builds.hpp"
#include "stacking/color/composition_pixel_kernels.hpp"

namespace vantu::stacking {

namespace {

// Rows run from best to baseline; the row marked unverified can be compared in tests but is not
// chosen.
const platform::TargetBuild<const CompositionPixelBuild*> builds[] = {
    {platform::CpuTarget::avx512, &avx512_target::composition_pixel_build, platform::Verification::unverified},
    {platform::CpuTarget::avx2_fma, &avx2_fma::composition_pixel_build},
    {platform::CpuTarget::baseline, &baseline::composition_pixel_build},
};

}  // namespace

std::span<const CompositionPixelBuild> runnable_composition_pixel_builds() {
    static const std::vector<CompositionPixelBuild> runnable = platform::runnable_builds(builds);
    return runnable;
}

const CompositionPixelBuild& composition_pixel_build() {
    static const CompositionPixelBuild& chosen = *platform::best_build(builds);
    return chosen;
}

}  // namespace vantu::stacking
