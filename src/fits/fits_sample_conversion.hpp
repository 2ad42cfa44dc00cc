#pragma once

// Stored FITS samples to 32-bit float physical values: value × BSCALE + BZERO in 64-bit
// arithmetic rounded to 32 bits, integer BLANK values as NaN.

#include <span>

#include "base/buffer.hpp"
#include "fits/fits_image.hpp"

namespace vantu::fits {

// Takes the image by value: I32 and F32 samples are converted in place, and the cards are
// released at the end. The result has one value per sample, in the same order.
base::Buffer<float> fits_samples_to_f32(FitsImage image);

// The same values written into `out`, which holds exactly one value per sample (anything else
// is a programming error, std::logic_error).
void fits_samples_to_f32_into(const FitsImage& image, std::span<float> out);

}  // namespace vantu::fits
