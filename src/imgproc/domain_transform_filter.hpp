#pragma once

// Edge-aware smoothing: the domain transform filter in its normalized-convolution form.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "imgproc/imgproc_error.hpp"

namespace vantu::imgproc {

// The argument checks of dt_filter, in order: num_iters at least 1 and at most 64, then
// sigma_spatial finite and >= 0, then sigma_color finite and > 0.
std::expected<void, ImgprocError> check_domain_transform_arguments(double sigma_spatial, double sigma_color,
                                                                   std::uint64_t num_iters);

// Alternating horizontal and vertical passes guided by `guide` (which may be `src`), the box
// radius halving per iteration. Arguments must pass the checks above (num_iters 0 copies src).
std::vector<float> domain_transform_filter(std::span<const float> guide, std::span<const float> src,
                                           std::size_t width, std::size_t height, double sigma_spatial,
                                           double sigma_color, std::uint64_t num_iters);

// The same into `output` (as many values as `src`, not overlapping `guide`), written in full.
void domain_transform_filter_into(std::span<const float> guide, std::span<const float> src, std::size_t width,
                                  std::size_t height, double sigma_spatial, double sigma_color,
                                  std::uint64_t num_iters, std::span<float> output);

}  // namespace vantu::imgproc
