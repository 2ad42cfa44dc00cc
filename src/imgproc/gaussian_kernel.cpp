/*
 * Computes Gaussian taps, derives kernel sizes from sigma and refuses sizes that are out of
 * proportion or cannot be allocated. The radius check and the argument check are separate: the
 * first compares the kernel with the image, the second looks at sigma and at byte counts.
 * fixed_point_coefficients then turns the double taps into integers for the uint8 blur.
 * Conversions from double to integer saturate, because an out-of-range cast is undefined
 * behaviour.
 */
#include "imgproc/gaussian_kernel.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <string>

#include "base/checked.hpp"
#include "base/float_text.hpp"

namespace vantu::imgproc {
namespace {

std::uint64_t saturate_to_u64(double value) {
    if (!(value > 0.0)) return 0;  // negative and NaN
    // The literal is 2^64, which a double holds exactly; the largest uint64 itself would round up
    // to it.
    if (value >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(value);
}

std::int64_t saturate_to_i64(double value) {
    if (std::isnan(value)) return 0;
    if (value >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
    if (value < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

constexpr std::uint64_t radius_per_image_side = 16;

// taps_per_sigma is the automatic size's slope: round(taps_per_sigma * sigma + 1) | 1.
std::expected<void, ImgprocError> check_kernel_radius(double sigma, std::uint64_t ksize, double taps_per_sigma,
                                                      std::size_t width, std::size_t height) {
    // The 1 keeps the side above zero, so an empty image still allows a radius of 16.
    const std::uint64_t side = std::max<std::uint64_t>({width, height, 1});
    // Should the product overflow, half the uint64 range stands in, which no ksize / 2 can exceed.
    const std::uint64_t largest_radius = base::checked_mul(side, radius_per_image_side)
                                             .value_or(std::numeric_limits<std::uint64_t>::max() / 2);
    const std::string image = std::to_string(width) + "\u00d7" + std::to_string(height);
    if (ksize != 0) {
        // A 100 x 50 image allows radius 1600, so ksize 3201 passes and 3203 is refused. Doubling
        // the limit for the message cannot wrap, since it is below ksize / 2 there.
        if (ksize / 2 <= largest_radius) return {};
        return std::unexpected(imgproc_error("ksize must be at most " + std::to_string(2 * largest_radius + 1) +
                                             " for a " + image + " image (a radius of 16 times its larger side); got " +
                                             std::to_string(ksize)));
    }
    // This sigma gives the automatic size 2 * largest_radius + 1.
    const double largest_sigma = 2.0 * static_cast<double>(largest_radius) / taps_per_sigma;
    // Written as a negation so that NaN passes and is left to check_gaussian_arguments. With side
    // 100 and slope 8 the limit is 2 * 1600 / 8 = 400, whose automatic size is 3201.
    if (!(sigma > largest_sigma)) return {};
    return std::unexpected(imgproc_error("sigma must be at most " + base::format_shortest(largest_sigma) + " for a " +
                                         image + " image (a kernel radius of 16 times its larger side); got " +
                                         base::format_shortest(sigma)));
}

}  // namespace

// n must be at least 1, since n - 1 would wrap at 0. For n = 5 the centre is 2 and x runs from -2
// to 2; x and -x give the same product, which makes the taps exactly symmetric.
std::vector<double> gaussian_kernel(std::size_t n, double sigma) {
    std::vector<double> taps(n);
    const double centre = static_cast<double>(n - 1) * 0.5;
    const double scale = -0.5 / (sigma * sigma);
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double x = static_cast<double>(i) - centre;
        // A sigma whose square underflows makes scale infinite; the centre tap stays exp(0).
        taps[i] = x == 0.0 ? 1.0 : std::exp((scale * x) * x);
        sum += taps[i];
    }
    // For odd n the centre tap adds 1, so the sum cannot be zero even when the other taps
    // underflow.
    for (double& tap : taps) tap = tap / sum;
    return taps;
}

// Setting the lowest bit moves an even size up to the next odd one: sigma 1.1 gives 9.8, rounded
// to 10, then 11.
std::uint64_t automatic_kernel_size_f32(double sigma) {
    return saturate_to_u64(std::nearbyint(8.0 * sigma + 1.0)) | 1u;
}

std::uint64_t automatic_kernel_size_u8(double sigma) {
    return saturate_to_u64(std::nearbyint(6.0 * sigma + 1.0)) | 1u;
}

std::expected<void, ImgprocError> check_kernel_radius_f32(double sigma, std::uint64_t ksize, std::size_t width,
                                                          std::size_t height) {
    return check_kernel_radius(sigma, ksize, 8.0, width, height);
}

std::expected<void, ImgprocError> check_kernel_radius_u8(double sigma, std::uint64_t ksize, std::size_t width,
                                                         std::size_t height) {
    return check_kernel_radius(sigma, ksize, 6.0, width, height);
}

std::expected<void, ImgprocError> check_gaussian_arguments(double sigma, std::uint64_t ksize,
                                                           std::size_t width,
                                                           std::size_t element_size) {
    // Tested first, so an infinite sigma is reported as such and not as the huge kernel size
    // derived from it.
    if (!(std::isfinite(sigma) && sigma > 0.0)) return std::unexpected(imgproc_error(messages::sigma_invalid));
    // The largest buffer a kernel needs beside the image: its taps as doubles, or one row
    // padded by the radius on both sides.
    constexpr std::size_t max_bytes = static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max());
    const auto tap_bytes = base::checked_mul(ksize, sizeof(double));
    // For odd ksize this is one more than width + 2 * (ksize / 2), so the estimate errs on the
    // large side.
    const auto padded = base::checked_add(width, ksize);
    const auto padded_bytes = padded ? base::checked_mul(*padded, element_size) : std::nullopt;
    if (!tap_bytes || *tap_bytes > max_bytes || !padded_bytes || *padded_bytes > max_bytes)
        return std::unexpected(imgproc_error(messages::kernel_too_large));
    return {};
}

// Three taps of 1/3 give running sums 85.33, 170.67 and 256, rounded to 85, 171 and 256, hence
// coefficients 85, 86 and 85. Rounding each tap alone would give 85 three times and lose one unit.
std::vector<std::uint16_t> fixed_point_coefficients(const std::vector<double>& kernel) {
    std::vector<std::uint16_t> coefficients(kernel.size());
    double running = 0.0;
    std::int64_t previous = 0;
    for (std::size_t i = 0; i < kernel.size(); ++i) {
        running = kernel[i] * 256.0 + running;
        const std::int64_t rounded = saturate_to_i64(std::nearbyint(running));
        const std::int64_t step = rounded - previous;
        // A single tap yields 256, which needs more than 8 bits. The clamp keeps a negative step
        // from wrapping to a large unsigned value.
        coefficients[i] = static_cast<std::uint16_t>(step > 0 ? step : 0);
        previous = rounded;
    }
    return coefficients;
}

}  // namespace vantu::imgproc
