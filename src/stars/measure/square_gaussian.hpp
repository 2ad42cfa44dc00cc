#pragma once

// The square Gaussian kernels of the measurement pass and their interior convolutions. Each
// output sample adds its taps in row-major order from 0.0, one rounding per product and sum.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/buffer.hpp"

namespace vantu::stars {

// (2r + 1)^2 weights exp(-((i - r)^2 + (j - r)^2) / (2 sigma^2)), row-major, divided by their
// row-major sum.
std::vector<double> square_gaussian_kernel(std::size_t radius, double sigma);

// The frame convolved with the kernel of radius r (sigma r / 2), clamped to [0, 65535] and
// truncated; within r of an edge over the taps inside the frame, divided by their weight. 0
// everywhere when 2r >= width or 2r >= height; r = 0 returns the frame. `samples`, one value
// per pixel, is scratch.
base::Buffer<std::uint16_t> reduce_noise(std::span<const std::uint16_t> frame, std::size_t width, std::size_t height,
                                         std::uint64_t radius, std::span<double> samples);

// `image` becomes the convolution of `source` with the kernel of radius L (sigma (2L + 1) / 3),
// taken near the edges as by reduce_noise; a copy of `source` unless 2L < width and 2L < height.
void smooth_structure(std::span<const double> source, std::span<double> image, std::size_t width,
                      std::size_t height, std::uint64_t radius);

}  // namespace vantu::stars
