/*
 * Chooses which build of the layer and star kernels runs on this processor. The tables are
 * searched either for one named target or for the best build, and the best choice is kept in a
 * function-local static, so it is made on the first call and then shared by all threads.
 */
#include "parallax/compose/compose_kernels.hpp"
#include "platform/processor/kernel_builds.hpp"

namespace vantu::parallax {
namespace {

constexpr platform::TargetBuild<LayerRowKernel> layer_row_builds[] = {
    {platform::CpuTarget::avx512, &avx512_target::add_layer_rows, platform::Verification::unverified},
    {platform::CpuTarget::avx2_fma, &avx2_fma_target::add_layer_rows},
    {platform::CpuTarget::sse41, &sse41_target::add_layer_rows},
    {platform::CpuTarget::baseline, &baseline_target::add_layer_rows},
};

// Stars have fewer builds than layers, so one frame may draw the two with different targets.
constexpr platform::TargetBuild<StarBandKernel> star_band_builds[] = {
    {platform::CpuTarget::avx2_fma, &avx2_fma_target::add_star_band},
    {platform::CpuTarget::baseline, &baseline_target::add_star_band},
};

// The AVX-512 layer build also takes the VL, DQ and BW instructions.
bool runs_layer_build(platform::CpuTarget target) {
    const platform::CpuFeatures& features = platform::cpu_features();
    return platform::cpu_supports(target) &&
           (target != platform::CpuTarget::avx512 || (features.avx512bw && features.avx512vl_dq));
}

}  // namespace

LayerRowKernel layer_row_kernel_for(platform::CpuTarget target) {
    return platform::build_for(layer_row_builds, target, runs_layer_build);
}

StarBandKernel star_band_kernel_for(platform::CpuTarget target) { return platform::build_for(star_band_builds, target); }

LayerRowKernel layer_row_kernel() {
    // Uses the same check as the lookup by target, so the AVX-512 build is not chosen on
    // cpu_supports alone.
    static const LayerRowKernel chosen = platform::best_build(layer_row_builds, runs_layer_build);
    return chosen;
}

StarBandKernel star_band_kernel() {
    static const StarBandKernel chosen = platform::best_build(star_band_builds);
    return chosen;
}

}  // namespace vantu::parallax
