/*
 * Chooses between two builds of the same row loops at run time. The processor's choice is settled
 * once and kept, while an atomic override is looked up on every request and wins while it is set.
 */
#include <atomic>

#include "deconvolution/row_kernels.hpp"
#include "platform/processor/kernel_builds.hpp"

namespace vantu::deconvolution {
namespace {

constexpr platform::TargetBuild<const RowKernels*> builds[] = {
    {platform::CpuTarget::avx2, &avx2_target::row_kernel_table},
    {platform::CpuTarget::baseline, &baseline_target::row_kernel_table},
};

std::atomic<const RowKernels*> forced_kernels{nullptr};

}  // namespace

const RowKernels* row_kernels_for(platform::CpuTarget target) { return platform::build_for(builds, target); }

const RowKernels& row_kernels() {
    // A function-local static is initialised once even if several threads arrive together.
    static const RowKernels& chosen = *platform::best_build(builds);
    const RowKernels* forced = forced_kernels.load(std::memory_order_acquire);
    return forced ? *forced : chosen;
}

void force_row_kernels_for_tests(const RowKernels* kernels) { forced_kernels.store(kernels, std::memory_order_release); }

}  // namespace vantu::deconvolution
