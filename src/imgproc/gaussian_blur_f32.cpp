/*
 * Blurs a float32 image with a normalised Gaussian kernel, first along the rows and then down the
 * columns. The public entries differ in how the route is picked and who owns the output, and they
 * all end in blur_f32_into. That function checks its arguments, builds the taps, picks one route's
 * pair of kernels and hands both to run_separable_passes. Broken calling conditions throw
 * std::logic_error, while a bad sigma or an oversized kernel comes back as an ImgprocError.
 */
#include <stdexcept>

#include "base/result.hpp"
#include "imgproc/gaussian_blur.hpp"
#include "imgproc/gaussian_blur_f32_kernels.hpp"
#include "imgproc/gaussian_kernel.hpp"
#include "imgproc/separable_passes.hpp"
#include "imgproc/vector_result.hpp"
#include "platform/processor/cpu_features.hpp"

namespace vantu::imgproc {
namespace {

// The two kernels travel as a pair so that both passes of one blur use the same arithmetic; mixing
// routes could change the last bits of a result.
struct RouteKernels {
    GaussianRowF32 row;
    GaussianColumnF32 column;
};

RouteKernels route_kernels(BlurRoute route) {
    if (route == BlurRoute::fused) return {fused_route::gaussian_row_f32, fused_route::gaussian_column_f32};
    return {plain_route::gaussian_row_f32, plain_route::gaussian_column_f32};
}

std::expected<void, ImgprocError> blur_f32_into(BlurRoute route, std::span<const float> samples, std::size_t width,
                                                std::size_t height, std::uint64_t ksize, double sigma,
                                                BorderMode border, std::span<float> output) {
    // 0 is even and throws too, so an automatic size has to be resolved before this point.
    if (ksize % 2 == 0) throw std::logic_error("kernel size must be odd");
    if (samples.size() != width * height) throw std::logic_error("sample count must be width * height");
    if (output.size() != samples.size()) throw std::logic_error("output must hold one value per sample");
    // The fused kernels contain FMA instructions, which a processor without them cannot execute.
    if (!blur_route_available(route)) throw std::logic_error("blur route not supported by this processor");
    // Runs before the kernel is allocated, and before the empty return, so a bad sigma is refused
    // for an empty image too.
    VANTU_TRY(check_gaussian_arguments(sigma, ksize, width, sizeof(float)));
    if (samples.empty()) return {};

    const std::vector<double> kernel = gaussian_kernel(ksize, sigma);
    // Normalised as doubles and rounded to float only here, so the float taps may miss a sum of 1
    // by rounding.
    std::vector<float> taps(kernel.begin(), kernel.end());
    const std::size_t r = ksize / 2;
    const RouteKernels kernels = route_kernels(route);

    run_separable_passes<float, float>(
        samples, width, height, r, border,
        [&](const float* padded, float* out) { kernels.row(padded, out, width, taps.data(), ksize); },
        [&](const float* const* rows, float* out) { kernels.column(rows, out, width, taps.data(), ksize); },
        output);
    return {};
}

}  // namespace

// fma implies usable AVX registers: the probe reports it only when the OS saves them.
BlurRoute selected_blur_route() {
    // A local static, so the first call probes the processor and later calls reuse the answer,
    // even across threads.
    static const BlurRoute route = platform::cpu_features().fma ? BlurRoute::fused : BlurRoute::plain;
    return route;
}

bool blur_route_available(BlurRoute route) { return route == BlurRoute::plain || platform::cpu_features().fma; }

const char* blur_route_name(BlurRoute route) { return route == BlurRoute::fused ? "fused" : "plain"; }

std::expected<std::vector<float>, ImgprocError> gaussian_blur_f32(std::span<const float> samples,
                                                                  std::size_t width, std::size_t height,
                                                                  std::uint64_t ksize, double sigma,
                                                                  BorderMode border) {
    return gaussian_blur_f32_on_route(selected_blur_route(), samples, width, height, ksize, sigma, border);
}

std::expected<void, ImgprocError> gaussian_blur_f32_into(std::span<const float> samples, std::size_t width,
                                                         std::size_t height, std::uint64_t ksize, double sigma,
                                                         BorderMode border, std::span<float> output) {
    return blur_f32_into(selected_blur_route(), samples, width, height, ksize, sigma, border, output);
}

std::expected<std::vector<float>, ImgprocError> gaussian_blur_f32_on_route(
    BlurRoute route, std::span<const float> samples, std::size_t width, std::size_t height,
    std::uint64_t ksize, double sigma, BorderMode border) {
    return vector_result<float>(samples.size(), [&](std::span<float> output) {
        return blur_f32_into(route, samples, width, height, ksize, sigma, border, output);
    });
}

}  // namespace vantu::imgproc
