#pragma once

// One plane blurred by the Gaussian PSF: a row pass into the scratch plane, then a column pass
// into the output, each over the worker pool by rows.

#include <span>

#include "deconvolution/gaussian_psf.hpp"

namespace vantu::deconvolution {

// Three distinct planes of width * height samples; input is read, scratch and output written.
void convolve_separable(const SeparableGaussian& gaussian, std::span<const float> input, std::span<float> output,
                        std::span<float> scratch);

}  // namespace vantu::deconvolution
