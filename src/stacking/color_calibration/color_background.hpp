#pragma once

// The sky level of each channel of an interleaved three-channel image: the channel medians
// over the pixels whose mean lies no higher than one robust sigma above the typical mean.

#include <array>

#include "stacking/color_calibration/color_image.hpp"

namespace vantu::stacking {

// At most about 2,000,000 evenly strided pixels are visited; (0, 0, 0) without a finite pixel.
std::array<float, 3> estimate_color_background(ColorImage image);

}  // namespace vantu::stacking
