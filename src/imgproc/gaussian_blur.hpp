#pragma once

// Separable Gaussian blurs: float32 (two arithmetic routes, chosen by the processor) and
// uint8 (fixed point, 1/256 coefficients).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "imgproc/border_mode.hpp"
#include "imgproc/imgproc_error.hpp"

namespace vantu::imgproc {

// The arithmetic of the float blur: `fused` where the processor has FMA3 (with AVX),
// `plain` otherwise. Each route's results are fixed to the last bit.
enum class BlurRoute { plain, fused };

BlurRoute selected_blur_route();
bool blur_route_available(BlurRoute route);
const char* blur_route_name(BlurRoute route);

// The checked option words of gaussian_blur: border replicate, reflect or reflect101, and a
// ksize that is 0 (automatic) or odd. Errors in this order.
struct GaussianOptions {
    BorderMode border;
    std::uint64_t ksize;
};
std::expected<GaussianOptions, ImgprocError> parse_gaussian_options(std::string_view border_word,
                                                                    std::uint64_t ksize);

// ksize odd (0 is resolved by the caller for float32); fails only for an invalid sigma or a
// kernel too large to size, before any of its buffers is allocated.
std::expected<std::vector<float>, ImgprocError> gaussian_blur_f32(std::span<const float> samples,
                                                                  std::size_t width, std::size_t height,
                                                                  std::uint64_t ksize, double sigma,
                                                                  BorderMode border);

// The same into `output`, which holds as many values as `samples` and is written in full on
// success; for callers that bring a result buffer nothing has zeroed.
std::expected<void, ImgprocError> gaussian_blur_f32_into(std::span<const float> samples, std::size_t width,
                                                         std::size_t height, std::uint64_t ksize, double sigma,
                                                         BorderMode border, std::span<float> output);

// The same on a given route; for tests that compare the routes.
std::expected<std::vector<float>, ImgprocError> gaussian_blur_f32_on_route(
    BlurRoute route, std::span<const float> samples, std::size_t width, std::size_t height,
    std::uint64_t ksize, double sigma, BorderMode border);

// ksize 0 takes the uint8 automatic size.
std::expected<std::vector<std::uint8_t>, ImgprocError> gaussian_blur_u8(std::span<const std::uint8_t> samples,
                                                                        std::size_t width,
                                                                        std::size_t height,
                                                                        std::uint64_t ksize, double sigma,
                                                                        BorderMode border);

// The same into `output`, as gaussian_blur_f32_into.
std::expected<void, ImgprocError> gaussian_blur_u8_into(std::span<const std::uint8_t> samples, std::size_t width,
                                                        std::size_t height, std::uint64_t ksize, double sigma,
                                                        BorderMode border, std::span<std::uint8_t> output);

}  // namespace vantu::imgproc
