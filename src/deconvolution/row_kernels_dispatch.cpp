#include <atomic>

#include "deconvolution/row_kernels.hpp"

namespace vantu::deconvolution {
namespace {

std::atomic<const RowKernels*> forced_kernels{nullptr};

}  // namespace

const RowKernels* row_kernels_for(platform::CpuTarget target) {
    if (!platform::cpu_supports(target)) return nullptr;
    switch (target) {
        case platform::CpuTarget::avx2: return &avx2_target::row_kernel_table;
        case platform::CpuTarget::baseline: return &baseline_target::row_kernel_table;
        default: return nullptr;
    }
}

const RowKernels& row_kernels() {
    static const RowKernels& chosen = []() -> const RowKernels& {
        const RowKernels* avx2 = row_kernels_for(platform::CpuTarget::avx2);
        return avx2 ? *avx2 : baseline_target::row_kernel_table;
    }();
    const RowKernels* forced = forced_kernels.load(std::memory_order_acquire);
    return forced ? *forced : chosen;
}

void force_row_kernels_for_tests(const RowKernels* kernels) { forced_kernels.store(kernels, std::memory_order_release); }

}  // namespace vantu::deconvolution
