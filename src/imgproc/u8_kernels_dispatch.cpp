/*
 * Chooses among the vector builds of the 8-bit kernels: one table of builds and one processor test
 * serve both the lookup by target and the choice that stays fixed for the process.
 */
#include "imgproc/u8_kernels.hpp"
#include "platform/processor/kernel_builds.hpp"

namespace vantu::imgproc {
namespace {

constexpr platform::TargetBuild<const U8Kernels*> builds[] = {
    {platform::CpuTarget::avx512, &avx512_target::u8_kernel_table},
    {platform::CpuTarget::avx2, &avx2_target::u8_kernel_table},
    {platform::CpuTarget::baseline, &baseline_target::u8_kernel_table},
};

// The AVX-512 build works on byte and word lanes, which AVX-512F alone lacks.
bool runs_u8_build(platform::CpuTarget target) {
    return platform::cpu_supports(target) &&
           (target != platform::CpuTarget::avx512 || platform::cpu_features().avx512bw);
}

}  // namespace

const U8Kernels* u8_kernels_for(platform::CpuTarget target) {
    return platform::build_for(builds, target, runs_u8_build);
}

const U8Kernels& u8_kernels() {
    // Dereferenced unchecked, so the table needs an entry that every supported processor passes.
    static const U8Kernels& chosen = *platform::best_build(builds, runs_u8_build);
    return chosen;
}

}  // namespace vantu::imgproc
