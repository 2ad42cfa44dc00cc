#pragma once

// The stretch's single-precision inverse hyperbolic sine over runs of samples, one build per
// processor target. Each build takes the C library's argument steps in single precision and the
// logarithm of that argument in double precision, so every build gives the same bits and each
// result is within one ulp of the C library's asinhf.

#include <cstddef>

#include "platform/processor/cpu_features.hpp"

namespace vantu::stretch {

struct AsinhKernels {
    platform::CpuTarget target;
    // out[i] = asinh(in[i]) for i < count; out may be in.
    void (*asinh_samples)(const float* in, float* out, std::size_t count);
};

// The best build for this processor, chosen once.
const AsinhKernels& asinh_kernels();

// The build for `target`, or null when there is none or the processor cannot run it.
const AsinhKernels* asinh_kernels_for(platform::CpuTarget target);

namespace baseline_target {
extern const AsinhKernels asinh_kernel_table;
}
namespace avx2_target {
extern const AsinhKernels asinh_kernel_table;
}
namespace avx512_target {
extern const AsinhKernels asinh_kernel_table;
}

}  // namespace vantu::stretch
