/*
 * Routes the bilinear interior to one of three builds of the same kernel, chosen by processor or
 * by a named target. Both ways of choosing read one table.
 */
#include "platform/processor/kernel_builds.hpp"
#include "stacking/demosaic/bilinear_interior.hpp"

namespace vantu::stacking {
namespace {

// Runs from the widest vectors to the narrowest: 64, 32, then 16 bytes.
constexpr platform::TargetBuild<BilinearRowsKernel> builds[] = {
    {platform::CpuTarget::avx512, &avx512_target::bilinear_interior_rows},
    {platform::CpuTarget::avx2, &avx2_target::bilinear_interior_rows},
    {platform::CpuTarget::baseline, &baseline_target::bilinear_interior_rows},
};

BilinearRowsKernel best_bilinear_kernel() { return platform::best_build(builds); }

}  // namespace

void bilinear_interior_rows(std::span<const float> measured, std::size_t width, std::size_t height,
                            const CfaColours& colours, const std::array<float, 3>& gains, std::size_t first_row,
                            std::span<float> out_rows) {
    // The slot takes the chooser as its template argument, so calls made here share one choice.
    platform::KernelSlot<best_bilinear_kernel>::call(measured, width, height, colours, gains, first_row, out_rows);
}

BilinearRowsKernel bilinear_kernel_for(platform::CpuTarget target) { return platform::build_for(builds, target); }

}  // namespace vantu::stacking
