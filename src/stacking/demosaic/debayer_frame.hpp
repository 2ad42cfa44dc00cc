#pragma once

// A CFA frame turned into a three-channel image (red, green, blue) before registration.

#include <expected>
#include <utility>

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

}  // namespace vantu::stacking
