#pragma once

// The peak-star detector: point-like stars of an RGB light image, each with a sub-pixel
// centroid, a background-subtracted flux and a half-maximum area, brightest first. No
// options and no state: the result depends only on the light and the image size.

#include <array>
#include <cstddef>
#include <span>
#include <vector>

#include "stars/peaks/peak_star.hpp"

namespace vantu::stars {

// `light` holds width * height pixels in row-major order; any other length is an internal
// error. An image narrower or lower than 5 pixels has no stars.
std::vector<PeakStar> detect_peak_stars(std::span<const std::array<float, 3>> light, std::size_t width,
                                        std::size_t height);

}  // namespace vantu::stars
