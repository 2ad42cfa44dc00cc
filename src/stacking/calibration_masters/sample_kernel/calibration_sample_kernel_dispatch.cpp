#include "stacking/calibration_masters/sample_kernel/calibration_sample_kernel.hpp"

#include <initializer_list>

namespace vantu::stacking {

CalibrationSampleKernel calibration_sample_kernel() {
    static const CalibrationSampleKernel chosen = [] {
        for (const platform::CpuTarget target : {platform::CpuTarget::avx512, platform::CpuTarget::avx2})
            if (const CalibrationSampleKernel build = calibration_sample_kernel_for(target)) return build;
        return &baseline_target::calibrate_sample_run;
    }();
    return chosen;
}

CalibrationSampleKernel calibration_sample_kernel_for(platform::CpuTarget target) {
    if (!platform::cpu_supports(target)) return nullptr;
    switch (target) {
        case platform::CpuTarget::avx512: return &avx512_target::calibrate_sample_run;
        case platform::CpuTarget::avx2: return &avx2_target::calibrate_sample_run;
        case platform::CpuTarget::baseline: return &baseline_target::calibrate_sample_run;
        default: return nullptr;
    }
}

}  // namespace vantu::stacking
