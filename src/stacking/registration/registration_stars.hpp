#pragma once

// The stars registration matches: found on one luminance plane of the frame, rescaled to
// [0, 1] over its finite values, brightest first.

#include <cstdint>
#include <span>

#include "core/star.hpp"
#include "stacking/stack_image.hpp"

namespace vantu::stacking {

// Never fails: an image the detector cannot take (a constant one included) has no stars.
// A mono image is read in place; for a colour one, `scratch`, when it holds a value per pixel,
// is written over for the luminance plane instead of fresh memory.
core::StarList detect_registration_stars(const StackImage& image, float detection_sigma, std::uint64_t maximum_count,
                                         std::span<float> scratch = {});

}  // namespace vantu::stacking
