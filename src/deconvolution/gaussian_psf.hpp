#pragma once

// The Gaussian point-spread function as a normalized one-dimensional kernel, and the mirrored
// border rule as index tables built once per call, so the convolution's inner loops never
// test for a border. Single precision throughout.

#include <cstddef>
#include <vector>

namespace vantu::deconvolution {

struct GaussianKernel {
    std::size_t radius;        // at least 1
    std::vector<float> taps;   // 2 * radius + 1, for the offsets -radius ... radius
};

// psf_fwhm already checked finite and within [0.25, 100].
GaussianKernel build_gaussian_kernel(float psf_fwhm);

// Entry [p * tap_count + k] is the source position read by tap k of output position p,
// mirrored without repeating the edge sample.
using BorderIndexTable = std::vector<std::size_t>;

BorderIndexTable build_border_index_table(std::size_t length, std::size_t tap_count, std::size_t radius);

// Shared read-only by every channel and iteration of one call.
struct SeparableGaussian {
    std::vector<float> taps;
    BorderIndexTable columns;  // for the width
    BorderIndexTable rows;     // for the height
    std::size_t width;
    std::size_t height;
};

SeparableGaussian build_separable_gaussian(float psf_fwhm, std::size_t width, std::size_t height);

}  // namespace vantu::deconvolution
