#pragma once

// The Gaussian kernel shared by the float and the fixed-point blurs, the automatic kernel
// sizes and the 1/256 fixed-point coefficients.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <vector>

#include "imgproc/imgproc_error.hpp"

namespace vantu::imgproc {

// n taps (n >= 1) for sigma > 0, normalised to sum 1 and exactly symmetric.
std::vector<double> gaussian_kernel(std::size_t n, double sigma);

// ksize 0 for float32 images: round(8 sigma + 1) | 1; for uint8 images: round(6 sigma + 1) | 1.
// The rounded value saturates to the uint64 range (NaN gives 0).
std::uint64_t automatic_kernel_size_f32(double sigma);
std::uint64_t automatic_kernel_size_u8(double sigma);

// Refuses a kernel whose radius exceeds 16 times the image's larger side, before anything is
// allocated: such a blur has long since spread every sample over the whole image, while its
// buffers and its work keep growing with the radius. ksize 0 takes the automatic size
// for the sample type and the refusal names sigma; otherwise it names ksize. A sigma that is not
// finite and positive passes here and is refused by check_gaussian_arguments.
std::expected<void, ImgprocError> check_kernel_radius_f32(double sigma, std::uint64_t ksize, std::size_t width,
                                                          std::size_t height);
std::expected<void, ImgprocError> check_kernel_radius_u8(double sigma, std::uint64_t ksize, std::size_t width,
                                                         std::size_t height);

// Refuses a sigma that is not finite and positive, and a kernel whose buffers (taps, or a row
// padded by the radius) cannot even be sized; run before anything is allocated.
std::expected<void, ImgprocError> check_gaussian_arguments(double sigma, std::uint64_t ksize,
                                                           std::size_t width,
                                                           std::size_t element_size);

// Coefficients in units of 1/256 by rounding the running sum, so they add up to exactly 256.
std::vector<std::uint16_t> fixed_point_coefficients(const std::vector<double>& kernel);

}  // namespace vantu::imgproc
