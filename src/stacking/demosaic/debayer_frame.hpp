#pragma once

// A CFA frame turned into a three-channel image (red, green, blue) before registration.

#include <cstddef>
#include <expected>
#include <span>
#include <utility>

#include "base/buffer.hpp"

#include "stacking/demosaic/demosaic_method.hpp"
#include "stacking/frames/source_frame.hpp"
#include "stacking/stack_error.hpp"

namespace vantu::stacking {

// Consumes the frame. Interpolation runs on a mosaic balanced so the red and blue medians
// meet the green one; the gains are divided out afterwards and each pixel's own colour keeps
// its measured sample. The bilinear rule fills the two-pixel frame in every method. Returns
// the frame, its layout without a pattern, and the layout it came with; a frame without a
// pattern comes back unchanged.
std::expected<std::pair<SourceFrame, BayerLayout>, StackError> debayer_frame(SourceFrame frame, DemosaicMethod method);

// The same on a one-channel mosaic (width × height samples, only read) whose layout has a
// pattern: the interleaved red, green and blue samples, 3 × width × height.
base::Buffer<float> debayer_mosaic(std::span<const float> measured, std::size_t width, std::size_t height,
                                   const BayerLayout& layout, DemosaicMethod method);

}  // namespace vantu::stacking
