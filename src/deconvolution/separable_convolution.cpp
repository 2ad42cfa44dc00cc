/*
 * Blurs a plane in two one-dimensional passes, so a sample costs about twice the tap count instead
 * of its square. Workers split each pass by rows and write disjoint rows.
 */
#include "deconvolution/separable_convolution.hpp"

#include "deconvolution/row_kernels.hpp"
#include "platform/threads/thread_pool.hpp"

namespace vantu::deconvolution {

void convolve_separable(const SeparableGaussian& gaussian, std::span<const float> input, std::span<float> output,
                        std::span<float> scratch) {
    const RowKernels& kernels = row_kernels();
    const std::size_t width = gaussian.width, tap_count = gaussian.taps.size();
    const float* taps = gaussian.taps.data();
    platform::parallel_for(gaussian.height, 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t y = begin; y < end; ++y)
            kernels.convolve_row_indexed(input.data() + y * width, scratch.data() + y * width, width, taps, tap_count,
                                         gaussian.columns.data());
    });
    // This pass reads scratch rows written by other workers, so it relies on the first
    // parallel_for having finished. Row y takes its source rows from entry y * tap_count on: with
    // 5 taps, row 3 uses entries 15 to 19.
    platform::parallel_for(gaussian.height, 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t y = begin; y < end; ++y)
            kernels.accumulate_weighted_rows(scratch.data(), output.data() + y * width, width, taps, tap_count,
                                             gaussian.rows.data() + y * tap_count);
    });
}

}  // namespace vantu::deconvolution
