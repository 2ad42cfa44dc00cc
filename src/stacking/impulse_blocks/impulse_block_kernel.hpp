#pragma once

// The impulse test on eight adjacent samples of a one-channel image at once, in a baseline and
// an AVX2 build that give identical values, chosen once for the process.

#include <cstddef>
#include <optional>

#include "platform/processor/cpu_features.hpp"

namespace vantu::stacking {

// Samples `index` … `index` + 7 of `source` (row-major, `width` a row), each against its eight
// neighbours `step` pixels away, which must all lie inside the image. When these 8 × 9 samples
// are all finite, writes each sample that fails the test (more than high_sigma robust sigmas
// above the neighbours' median, or low_sigma below it) as that median into `image` at the
// same index and returns how many it wrote; otherwise leaves `image` alone and returns none.
using ImpulseBlockKernel = std::optional<unsigned> (*)(const float* source, float* image, std::size_t width,
                                                       std::size_t step, std::size_t index, float low_sigma,
                                                       float high_sigma);

// The build this processor runs best.
ImpulseBlockKernel impulse_block_kernel();

// The build for a target (avx2 or baseline); null when the processor lacks it.
ImpulseBlockKernel impulse_block_kernel_for(platform::CpuTarget target);

namespace baseline_target {
std::optional<unsigned> filter_impulse_block(const float*, float*, std::size_t, std::size_t, std::size_t, float,
                                             float);
}
namespace avx2_target {
std::optional<unsigned> filter_impulse_block(const float*, float*, std::size_t, std::size_t, std::size_t, float,
                                             float);
}

}  // namespace vantu::stacking
