/*
 * Lists the threshold kernel's builds and lets best_build pick one; the static local makes that
 * choice once, even if several threads arrive together.
 */
#include "core/detect/detect_threshold.hpp"
#include "platform/processor/kernel_builds.hpp"

namespace vantu::core {
namespace {

constexpr platform::TargetBuild<ThresholdRowKernel> builds[] = {
    {platform::CpuTarget::avx2, &avx2::threshold_row_kernel},
    {platform::CpuTarget::baseline, &baseline::threshold_row_kernel},
};

}  // namespace

ThresholdRowKernel select_threshold_kernel() {
    static const ThresholdRowKernel chosen = platform::best_build(builds);
    return chosen;
}

}  // namespace vantu::core
