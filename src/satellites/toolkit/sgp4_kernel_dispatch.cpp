/*
 * Chooses the SGP4 kernel build for the processor at hand and forwards propagation calls to it.
 * The table goes through the platform's runnable filter, and the front of the resulting list
 * supplies the kernel.
 */
#include "platform/processor/kernel_builds.hpp"
#include "satellites/toolkit/sgp4_kernel.hpp"

namespace vantu::satellites::toolkit {

namespace {

// Widest first, because the front entry is the one chosen.
constexpr platform::TargetBuild<Sgp4KernelBuild> kBuilds[] = {
    {platform::CpuTarget::avx512, {"avx512", avx512::propagate_since_epoch}},
    {platform::CpuTarget::avx2, {"avx2", avx2::propagate_since_epoch}},
    {platform::CpuTarget::baseline, {"baseline", baseline::propagate_since_epoch}},
};

Sgp4Kernel best_sgp4_kernel() { return runnable_sgp4_kernel_builds().front().kernel; }

}  // namespace

std::span<const Sgp4KernelBuild> runnable_sgp4_kernel_builds() {
    // Built on the first call and kept, so returned spans stay valid.
    static const std::vector<Sgp4KernelBuild> runnable = platform::runnable_builds(kBuilds);
    return runnable;
}

void propagate_since_epoch(const Sgp4Model& model, const std::int64_t* since_epoch_us, std::size_t count,
                           Sgp4Outputs out) {
    platform::KernelSlot<best_sgp4_kernel>::call(model, since_epoch_us, count, out);
}

}  // namespace vantu::satellites::toolkit
