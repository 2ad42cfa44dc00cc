/*
 * Ties the three builds of the sample calibration to their processor targets and hands out either
 * the best one or the one asked for.
 */
#include "platform/processor/kernel_builds.hpp"
#include "stacking/calibration_masters/sample_kernel/calibration_sample_kernel.hpp"

namespace vantu::stacking {
namespace {

constexpr platform::TargetBuild<CalibrationSampleKernel> builds[] = {
    {platform::CpuTarget::avx512, &avx512_target::calibrate_sample_run},
    {platform::CpuTarget::avx2, &avx2_target::calibrate_sample_run},
    {platform::CpuTarget::baseline, &baseline_target::calibrate_sample_run},
};

}  // namespace

CalibrationSampleKernel calibration_sample_kernel() {
    // Initialized once, even when several threads make the first call together.
    static const CalibrationSampleKernel chosen = platform::best_build(builds);
    return chosen;
}

CalibrationSampleKernel calibration_sample_kernel_for(platform::CpuTarget target) {
    return platform::build_for(builds, target);
}

}  // namespace vantu::stacking
