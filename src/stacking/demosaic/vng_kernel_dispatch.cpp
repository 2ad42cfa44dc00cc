#include <atomic>

#include "stacking/demosaic/vng_kernel.hpp"

namespace vantu::stacking {
namespace {

void select_vng_kernel(std::span<const float> measured, std::size_t width, std::size_t height,
                       const BayerLayout& layout, const std::array<float, 3>& gains, std::size_t first_row,
                       std::span<float> out_rows);

// Concurrent first calls store the same value, so no lock is needed.
std::atomic<VngRowsKernel> vng_slot{&select_vng_kernel};

void select_vng_kernel(std::span<const float> measured, std::size_t width, std::size_t height,
                       const BayerLayout& layout, const std::array<float, 3>& gains, std::size_t first_row,
                       std::span<float> out_rows) {
    VngRowsKernel chosen = &baseline_target::vng_demosaic_rows;
    for (const auto target : {platform::CpuTarget::avx2, platform::CpuTarget::avx512})
        if (const VngRowsKernel build = vng_kernel_for(target)) chosen = build;
    vng_slot.store(chosen, std::memory_order_relaxed);
    chosen(measured, width, height, layout, gains, first_row, out_rows);
}

}  // namespace

void vng_demosaic_rows(std::span<const float> measured, std::size_t width, std::size_t height,
                       const BayerLayout& layout, const std::array<float, 3>& gains, std::size_t first_row,
                       std::span<float> out_rows) {
    vng_slot.load(std::memory_order_relaxed)(measured, width, height, layout, gains, first_row, out_rows);
}

VngRowsKernel vng_kernel_for(platform::CpuTarget target) {
    if (!platform::cpu_supports(target)) return nullptr;
    switch (target) {
        case platform::CpuTarget::avx512: return &avx512_target::vng_demosaic_rows;
        case platform::CpuTarget::avx2: return &avx2_target::vng_demosaic_rows;
        case platform::CpuTarget::baseline: return &baseline_target::vng_demosaic_rows;
        default: return nullptr;
    }
}

}  // namespace vantu::stacking
