#include <initializer_list>

#include "stacking/batch/hash_kernels/sample_hash_kernels.hpp"

namespace vantu::stacking {

ChunkHash chunk_hash_for(platform::CpuTarget target) {
    if (!platform::cpu_supports(target)) return nullptr;
    switch (target) {
        case platform::CpuTarget::avx512: return &avx512_target::hash_chunk_samples;
        case platform::CpuTarget::avx2: return &avx2_target::hash_chunk_samples;
        case platform::CpuTarget::baseline: return &baseline_target::hash_chunk_samples;
        default: return nullptr;
    }
}

ChunkHash chunk_hash() {
    static const ChunkHash chosen = [] {
        for (const platform::CpuTarget target : {platform::CpuTarget::avx512, platform::CpuTarget::avx2})
            if (const ChunkHash build = chunk_hash_for(target)) return build;
        return &baseline_target::hash_chunk_samples;
    }();
    return chosen;
}

}  // namespace vantu::stacking
