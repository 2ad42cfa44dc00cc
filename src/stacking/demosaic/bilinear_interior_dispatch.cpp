#include <atomic>

#include "stacking/demosaic/bilinear_interior.hpp"

namespace vantu::stacking {
namespace {

void select_bilinear_kernel(std::span<const float> measured, std::size_t width, std::size_t height,
                            const CfaColours& colours, const std::array<float, 3>& gains, std::size_t first_row,
                            std::span<float> out_rows);

// Concurrent first calls store the same value, so no lock is needed.
std::atomic<BilinearRowsKernel> bilinear_slot{&select_bilinear_kernel};

void select_bilinear_kernel(std::span<const float> measured, std::size_t width, std::size_t height,
                            const CfaColours& colours, const std::array<float, 3>& gains, std::size_t first_row,
                            std::span<float> out_rows) {
    BilinearRowsKernel chosen = &baseline_target::bilinear_interior_rows;
    for (const auto target : {platform::CpuTarget::avx2, platform::CpuTarget::avx512})
        if (const BilinearRowsKernel build = bilinear_kernel_for(target)) chosen = build;
    bilinear_slot.store(chosen, std::memory_order_relaxed);
    chosen(measured, width, height, colours, gains, first_row, out_rows);
}

}  // namespace

void bilinear_interior_rows(std::span<const float> measured, std::size_t width, std::size_t height,
                            const CfaColours& colours, const std::array<float, 3>& gains, std::size_t first_row,
                            std::span<float> out_rows) {
    bilinear_slot.load(std::memory_order_relaxed)(measured, width, height, colours, gains, first_row, out_rows);
}

BilinearRowsKernel bilinear_kernel_for(platform::CpuTarget target) {
    if (!platform::cpu_supports(target)) return nullptr;
    switch (target) {
        case platform::CpuTarget::avx512: return &avx512_target::bilinear_interior_rows;
        case platform::CpuTarget::avx2: return &avx2_target::bilinear_interior_rows;
        case platform::CpuTarget::baseline: return &baseline_target::bilinear_interior_rows;
        default: return nullptr;
    }
}

}  // namespace vantu::stacking
