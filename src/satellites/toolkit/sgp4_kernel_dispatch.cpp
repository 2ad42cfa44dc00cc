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
    {platform::CpuTarget::avx512, {"avx512", avx512::propagate_minutes}},
    {platform::CpuTarget::avx2, {"avx2", avx2::propagate_minutes}},
    {platform::CpuTarget::baseline, {"baseline", baseline::propagate_minutes}},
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

void propagate_minutes(const Sgp4Model& model, const double* minutes, std::size_t count, Sgp4Outputs out) {
    static const Sgp4Kernel chosen = runnable_sgp4_kernel_builds().front().kernel;
    chosen(model, minutes, count, out);
}

}  // namespace vantu::satellites::toolkit
