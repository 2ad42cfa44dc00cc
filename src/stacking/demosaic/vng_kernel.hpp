#pragma once

// The VNG rule on interior pixels, in baseline, AVX2 and AVX-512 builds that give identical
// values (no fused multiply-add), behind one process-wide slot.

#include <array>
#include <cstddef>
#include <span>

#include "platform/processor/cpu_features.hpp"
#include "stacking/frames/bayer_layout.hpp"

namespace vantu::stacking {

// Fills all three channels of the pixels with 2 ≤ x < width - 2 and 2 ≤ y < height - 2 among
// the output rows starting at first_row (`out_rows` holds whole rows of 3 × width floats) from
// the measured mosaic: the two missing colours by the rule on the mosaic balanced by `gains`,
// each divided by its colour's gain again, and the pixel's own colour its measured sample. The
// balance is applied as rows are read and taken out while the values are still in registers,
// so each pixel is written once, as a whole. Nothing when width or height is below 5. The
// layout has a pattern.
using VngRowsKernel = void (*)(std::span<const float> measured, std::size_t width, std::size_t height,
                               const BayerLayout& layout, const std::array<float, 3>& gains, std::size_t first_row,
                               std::span<float> out_rows);

// Through the slot: the first call picks the best build the processor runs.
void vng_demosaic_rows(std::span<const float> measured, std::size_t width, std::size_t height,
                       const BayerLayout& layout, const std::array<float, 3>& gains, std::size_t first_row,
                       std::span<float> out_rows);

// The build for a target (avx512, avx2 or baseline); null when the processor lacks it.
VngRowsKernel vng_kernel_for(platform::CpuTarget target);

namespace baseline_target {
void vng_demosaic_rows(std::span<const float>, std::size_t, std::size_t, const BayerLayout&,
                       const std::array<float, 3>&, std::size_t, std::span<float>);
}
namespace avx2_target {
void vng_demosaic_rows(std::span<const float>, std::size_t, std::size_t, const BayerLayout&,
                       const std::array<float, 3>&, std::size_t, std::span<float>);
}
namespace avx512_target {
void vng_demosaic_rows(std::span<const float>, std::size_t, std::size_t, const BayerLayout&,
                       const std::array<float, 3>&, std::size_t, std::span<float>);
}

}  // namespace vantu::stacking
