#pragma once

// The two row loops of the separable convolution, one build per processor target. Vectors run
// across columns, never across the taps of one sum, and nothing is fused, so every build gives
// the same bits.

#include <cstddef>

#include "platform/processor/cpu_features.hpp"

namespace vantu::deconvolution {

struct RowKernels {
    platform::CpuTarget target;
    // output[x] = ascending sum from -0 over k of taps[k] * input[column(x, k)]; interior
    // columns read input[x - r + k] directly, the edges (and all of a row of width <= 2r)
    // through column_table.
    void (*convolve_row_indexed)(const float* input, float* output, std::size_t width, const float* taps,
                                 std::size_t tap_count, const std::size_t* column_table);
    // output[x] = ascending sum from -0 over j of scratch[row_indices[j] * width + x] * taps[j].
    void (*accumulate_weighted_rows)(const float* scratch, float* output, std::size_t width, const float* taps,
                                     std::size_t tap_count, const std::size_t* row_indices);
};

// The build in use: the best for this processor, chosen on first use, unless a test forced one.
const RowKernels& row_kernels();

// The build for `target`, or null when there is none or the processor cannot run it.
const RowKernels* row_kernels_for(platform::CpuTarget target);

// Test hook: makes row_kernels() return `kernels` (null restores the processor's choice).
void force_row_kernels_for_tests(const RowKernels* kernels);

namespace baseline_target {
extern const RowKernels row_kernel_table;
}
namespace avx2_target {
extern const RowKernels row_kernel_table;
}

}  // namespace vantu::deconvolution
