/*
 * Blurs a uint8 image with integer coefficients in units of 1/256. A Gaussian kernel is computed
 * in doubles, turned into coefficients and applied along the rows into 16-bit intermediates, from
 * which the column pass produces the bytes. The vector entry just supplies a buffer to
 * gaussian_blur_u8_into, which does the checks and the work.
 */
#include <stdexcept>

#include "base/result.hpp"
#include "imgproc/gaussian_blur.hpp"
#include "imgproc/gaussian_kernel.hpp"
#include "imgproc/separable_passes.hpp"
#include "imgproc/u8_kernels.hpp"
#include "imgproc/vector_result.hpp"

namespace vantu::imgproc {

std::expected<std::vector<std::uint8_t>, ImgprocError> gaussian_blur_u8(std::span<const std::uint8_t> samples,
                                                                        std::size_t width,
                                                                        std::size_t height,
                                                                        std::uint64_t ksize, double sigma,
                                                                        BorderMode border) {
    return vector_result<std::uint8_t>(samples.size(), [&](std::span<std::uint8_t> output) {
        return gaussian_blur_u8_into(samples, width, height, ksize, sigma, border, output);
    });
}

std::expected<void, ImgprocError> gaussian_blur_u8_into(std::span<const std::uint8_t> samples, std::size_t width,
                                                        std::size_t height, std::uint64_t ksize, double sigma,
                                                        BorderMode border, std::span<std::uint8_t> output) {
    if (samples.size() != width * height) throw std::logic_error("sample count must be width * height");
    if (output.size() != samples.size()) throw std::logic_error("output must hold one value per sample");
    // Must come before the odd test, which would reject 0. A NaN or negative sigma gives size 1
    // here and so reaches the sigma check below; sigma 1.5 gives 10, made odd as 11.
    if (ksize == 0) ksize = automatic_kernel_size_u8(sigma);
    if (ksize % 2 == 0) throw std::logic_error("kernel size must be odd");
    VANTU_TRY(check_gaussian_arguments(sigma, ksize, width, sizeof(std::uint8_t)));
    if (samples.empty()) return {};

    const std::vector<std::uint16_t> coefficients = fixed_point_coefficients(gaussian_kernel(ksize, sigma));
    unsigned total = 0;
    for (std::uint16_t c : coefficients) total += c;
    // With a total of 256, a weighted sum of bytes is at most 255 * 256 = 65280 and fits the
    // 16-bit intermediate; a larger total could overflow it.
    if (total != 256) throw std::logic_error("fixed-point coefficients must add up to 256");
    const std::size_t r = ksize / 2;
    const U8Kernels& kernels = u8_kernels();

    run_separable_passes<std::uint16_t, std::uint8_t>(
        samples, width, height, r, border,
        [&](const std::uint8_t* padded, std::uint16_t* out) {
            kernels.gaussian_row_u8(padded, out, width, coefficients.data(), ksize);
        },
        [&](const std::uint16_t* const* rows, std::uint8_t* out) {
            kernels.gaussian_column_u8(rows, out, width, coefficients.data(), ksize);
        },
        output);
    return {};
}

}  // namespace vantu::imgproc
