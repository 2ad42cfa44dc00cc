#pragma once

// The bilinear rule on interior pixels with the colour balance applied and divided out again on
// the fly, so the bilinear method reads the mosaic once and writes each result once. Baseline,
// AVX2 and AVX-512 builds give identical values (sums in double, no fused multiply-add), behind
// one process-wide slot.

#include <array>
#include <cstddef>
#include <span>

#include "platform/processor/cpu_features.hpp"
#include "stacking/demosaic/cfa_colours.hpp"

namespace vantu::stacking {

// Fills all three channels of the pixels with 1 ≤ x < width - 1 and 1 ≤ y < height - 1 among
// the output rows starting at first_row (`out_rows` holds whole rows of 3 × width floats), from
// the measured mosaic: the values the bilinear rule gives on the mosaic balanced by `gains`,
// divided by the gains, each pixel's own channel its measured sample. Nothing when width or
// height is below 3.
using BilinearRowsKernel = void (*)(std::span<const float> measured, std::size_t width, std::size_t height,
                                    const CfaColours& colours, const std::array<float, 3>& gains,
                                    std::size_t first_row, std::span<float> out_rows);

// Through the slot: the first call picks the best build the processor runs.
void bilinear_interior_rows(std::span<const float> measured, std::size_t width, std::size_t height,
                            const CfaColours& colours, const std::array<float, 3>& gains, std::size_t first_row,
                            std::span<float> out_rows);

// The build for a target (avx512, avx2 or baseline); null when the processor lacks it.
BilinearRowsKernel bilinear_kernel_for(platform::CpuTarget target);

namespace baseline_target {
void bilinear_interior_rows(std::span<const float>, std::size_t, std::size_t, const CfaColours&,
                            const std::array<float, 3>&, std::size_t, std::span<float>);
}
namespace avx2_target {
void bilinear_interior_rows(std::span<const float>, std::size_t, std::size_t, const CfaColours&,
                            const std::array<float, 3>&, std::size_t, std::span<float>);
}
namespace avx512_target {
void bilinear_interior_rows(std::span<const float>, std::size_t, std::size_t, const CfaColours&,
                            const std::array<float, 3>&, std::size_t, std::span<float>);
}

}  // namespace vantu::stacking
