/*
 * Lists the tone map's builds by processor target, and hands out either the one for a given target
 * or the best of the list.
 */
#include "parallax/light/tone_map_kernels.hpp"
#include "platform/processor/kernel_builds.hpp"

namespace vantu::parallax {
namespace {

constexpr platform::TargetBuild<ToneMapKernel> tone_map_builds[] = {
    {platform::CpuTarget::avx512, &avx512_target::tone_map_pixels, platform::Verification::unverified},
    {platform::CpuTarget::avx2, &avx2_target::tone_map_pixels},
    {platform::CpuTarget::baseline, &baseline_target::tone_map_pixels},
};

}  // namespace

ToneMapKernel tone_map_kernel_for(platform::CpuTarget target) { return platform::build_for(tone_map_builds, target); }

ToneMapKernel tone_map_kernel() {
    // Set on the first call only; later calls return the same pointer.
    static const ToneMapKernel chosen = platform::best_build(tone_map_builds);
    return chosen;
}

}  // namespace vantu::parallax
