#pragma once

// The row loop of the square Gaussian convolution, one build per processor target. Each sum
// takes its taps in the kernel's order with separate multiplies and adds, so every build gives
// the same bits; the builds differ only in vector width.

#include <cstddef>

#include "platform/processor/cpu_features.hpp"

namespace vantu::stars {

struct SquareGaussianKernels {
    platform::CpuTarget target;
    // sums[x] = the sum over i, j < side of kernel[i * side + j] * first[i * width + j + x], for
    // x < span, added in that order from 0.0.
    void (*convolve_row)(const double* first, std::size_t width, std::size_t span, std::size_t side,
                         const double* kernel, double* sums);
};

// The best build for this processor, chosen once.
const SquareGaussianKernels& square_gaussian_kernels();

// The build for `target`, or null when there is none or the processor cannot run it.
const SquareGaussianKernels* square_gaussian_kernels_for(platform::CpuTarget target);

namespace baseline_target {
extern const SquareGaussianKernels square_gaussian_kernel_table;
}
namespace avx2_target {
extern const SquareGaussianKernels square_gaussian_kernel_table;
}
namespace avx512_target {
extern const SquareGaussianKernels square_gaussian_kernel_table;
}

}  // namespace vantu::stars
