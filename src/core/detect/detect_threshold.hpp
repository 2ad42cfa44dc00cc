#pragma once

// The per-pixel stage of the float detector, one image row at a time: for the samples of
// tile column tx, d = v - backgrounds[tx] and the signal is d where sigma * noises[tx] < d,
// else +0 (so a NaN sample or threshold gives 0). Built once per processor target; every
// build gives the same bits.

#include <cstddef>
#include <cstdint>

namespace vantu::core {

// Columns past min(row_len, out_len), or past the tiles the statistics cover, are left alone.
using ThresholdRowSignature = void(const float* row, std::size_t row_len, float* out, std::size_t out_len,
                                   std::uint32_t tile_size, const float* backgrounds,
                                   std::size_t n_backgrounds, const float* noises, std::size_t n_noises,
                                   float sigma);
using ThresholdRowKernel = ThresholdRowSignature*;

// The builds, each callable directly (tests compare them).
namespace avx2 {
ThresholdRowSignature threshold_row_kernel;
}  // namespace avx2
namespace baseline {
ThresholdRowSignature threshold_row_kernel;
}  // namespace baseline

// The best build this processor runs, chosen on the first call and kept for the process.
ThresholdRowKernel select_threshold_kernel();

}  // namespace vantu::core
