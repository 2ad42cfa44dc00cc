/*
 * Chooses the chunk hash build for a processor from one table of targets. The choice affects speed
 * only, as the builds return equal values.
 */
#include "platform/processor/kernel_builds.hpp"
#include "stacking/batch/hash_kernels/sample_hash_kernels.hpp"

namespace vantu::stacking {
namespace {

constexpr platform::TargetBuild<ChunkHash> builds[] = {
    {platform::CpuTarget::avx512, &avx512_target::hash_chunk_samples},
    {platform::CpuTarget::avx2, &avx2_target::hash_chunk_samples},
    {platform::CpuTarget::baseline, &baseline_target::hash_chunk_samples},
};

}  // namespace

ChunkHash chunk_hash_for(platform::CpuTarget target) { return platform::build_for(builds, target); }

ChunkHash chunk_hash() {
    // Initialised on the first call, safely across threads, and reused afterwards.
    static const ChunkHash chosen = platform::best_build(builds);
    return chosen;
}

}  // namespace vantu::stacking
