#include "parallax/compose/compose_kernels.hpp"

namespace vantu::parallax {

LayerRowKernel layer_row_kernel_for(platform::CpuTarget target) {
    if (!platform::cpu_supports(target)) return nullptr;
    switch (target) {
        case platform::CpuTarget::avx2_fma: return &avx2_fma_target::add_layer_row;
        case platform::CpuTarget::sse41: return &sse41_target::add_layer_row;
        case platform::CpuTarget::baseline: return &baseline_target::add_layer_row;
        default: return nullptr;
    }
}

StarBandKernel star_band_kernel_for(platform::CpuTarget target) {
    if (!platform::cpu_supports(target)) return nullptr;
    switch (target) {
        case platform::CpuTarget::avx2_fma: return &avx2_fma_target::add_star_band;
        case platform::CpuTarget::baseline: return &baseline_target::add_star_band;
        default: return nullptr;
    }
}

LayerRowKernel layer_row_kernel() {
    static const LayerRowKernel chosen = [] {
        for (platform::CpuTarget target : {platform::CpuTarget::avx2_fma, platform::CpuTarget::sse41})
            if (const LayerRowKernel kernel = layer_row_kernel_for(target)) return kernel;
        return &baseline_target::add_layer_row;
    }();
    return chosen;
}

StarBandKernel star_band_kernel() {
    static const StarBandKernel chosen = [] {
        const StarBandKernel fused = star_band_kernel_for(platform::CpuTarget::avx2_fma);
        return fused ? fused : &baseline_target::add_star_band;
    }();
    return chosen;
}

}  // namespace vantu::parallax
