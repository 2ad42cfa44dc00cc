/*
 * Ties the three builds of the VNG rows to one table, from which callers get either the slot's
 * choice or the build of a target they name.
 */
#include "platform/processor/kernel_builds.hpp"
#include "stacking/demosaic/vng_kernel.hpp"

namespace vantu::stacking {
namespace {

constexpr platform::TargetBuild<VngRowsKernel> builds[] = {
    {platform::CpuTarget::avx512, &avx512_target::vng_demosaic_rows},
    {platform::CpuTarget::avx2, &avx2_target::vng_demosaic_rows},
    {platform::CpuTarget::baseline, &baseline_target::vng_demosaic_rows},
};

VngRowsKernel best_vng_kernel() { return platform::best_build(builds); }

}  // namespace

// best_vng_kernel is a template argument, so this slot belongs to the VNG kernel alone; the
// arguments pass through unchanged.
void vng_demosaic_rows(std::span<const float> measured, std::size_t width, std::size_t height,
                       const BayerLayout& layout, const std::array<float, 3>& gains, std::size_t first_row,
                       std::span<float> out_rows) {
    platform::KernelSlot<best_vng_kernel>::call(measured, width, height, layout, gains, first_row, out_rows);
}

VngRowsKernel vng_kernel_for(platform::CpuTarget target) { return platform::build_for(builds, target); }

}  // namespace vantu::stacking
