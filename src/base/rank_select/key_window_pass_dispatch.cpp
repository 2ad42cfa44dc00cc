#include "base/rank_select/key_window_pass.hpp"
#include "platform/processor/kernel_builds.hpp"

namespace vantu::base {
namespace {

constexpr platform::TargetBuild<const KeyWindowKernels*> builds[] = {
    {platform::CpuTarget::avx512, &avx512_target::key_window_kernel_table},
    {platform::CpuTarget::avx2, &avx2_target::key_window_kernel_table},
    {platform::CpuTarget::baseline, &baseline_target::key_window_kernel_table},
};

}  // namespace

const KeyWindowKernels* key_window_kernels_for(platform::CpuTarget target) {
    return platform::build_for(builds, target);
}

const KeyWindowKernels& key_window_kernels() {
    static const KeyWindowKernels& chosen = *platform::best_build(builds);
    return chosen;
}

}  // namespace vantu::base
