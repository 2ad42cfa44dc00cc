#include <vector>

#include "platform/cpu_features.hpp"
#include "satellites/toolkit/sgp4_kernel.hpp"

namespace vantu::satellites::toolkit {

namespace {

struct TargetBuild {
    platform::CpuTarget target;
    Sgp4KernelBuild build;
};

constexpr TargetBuild kBuilds[] = {
    {platform::CpuTarget::avx512, {"avx512", avx512::propagate_since_epoch}},
    {platform::CpuTarget::avx2, {"avx2", avx2::propagate_since_epoch}},
    {platform::CpuTarget::baseline, {"baseline", baseline::propagate_since_epoch}},
};

}  // namespace

std::span<const Sgp4KernelBuild> runnable_sgp4_kernel_builds() {
    static const std::vector<Sgp4KernelBuild> runnable = [] {
        std::vector<Sgp4KernelBuild> builds;
        for (const TargetBuild& entry : kBuilds)
            if (platform::cpu_supports(entry.target)) builds.push_back(entry.build);
        return builds;
    }();
    return runnable;
}

void propagate_since_epoch(const Sgp4Model& model, const std::int64_t* since_epoch_us, std::size_t count,
                           Sgp4Outputs out) {
    static const Sgp4Kernel chosen = runnable_sgp4_kernel_builds().front().kernel;
    chosen(model, since_epoch_us, count, out);
}

}  // namespace vantu::satellites::toolkit
