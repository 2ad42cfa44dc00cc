#pragma once

// The calibration of one run of light samples in place, in a baseline, an AVX2 and an AVX-512
// build that give identical bits, chosen once for the process.

#include <cstddef>

#include "platform/processor/cpu_features.hpp"
#include "stacking/calibration_masters/calibration_sample_loops.hpp"

namespace vantu::stacking {

// Samples begin … end - 1 of `light` calibrated in place by the masters present, as
// calibrate_samples describes; every present master holds at least `end` samples.
using CalibrationSampleKernel = void (*)(float* light, const LightMasterSamples& masters, std::size_t begin,
                                         std::size_t end);

// The build this processor runs best.
CalibrationSampleKernel calibration_sample_kernel();

// The build for a target (avx512, avx2 or baseline); null when the processor lacks it.
CalibrationSampleKernel calibration_sample_kernel_for(platform::CpuTarget target);

namespace baseline_target {
void calibrate_sample_run(float*, const LightMasterSamples&, std::size_t, std::size_t);
}
namespace avx2_target {
void calibrate_sample_run(float*, const LightMasterSamples&, std::size_t, std::size_t);
}
namespace avx512_target {
void calibrate_sample_run(float*, const LightMasterSamples&, std::size_t, std::size_t);
}

}  // namespace vantu::stacking
