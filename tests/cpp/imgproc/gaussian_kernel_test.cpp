/*
 * Pins how Gaussian weights are built, turned into integers that total 256 and sized from sigma,
 * and which requests the blurs and the option parser refuse. The integer tests feed
 * gaussian_kernel straight into fixed_point_coefficients, so a shift in the floating-point weights
 * can show up in the integer tables as well. The refusal tests compare the error message, which
 * fixes not just the failure but which check reported it.
 */
#include "imgproc/gaussian_kernel.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "imgproc/gaussian_blur.hpp"

namespace vantu::imgproc {
namespace {

TEST(GaussianKernel, SymmetricNormalisedAndDeltaForTinySigma) {
    for (std::size_t n : {1u, 2u, 3u, 8u, 9u, 33u}) {
        const auto k = gaussian_kernel(n, 1.7);
        double sum = 0;
        for (std::size_t i = 0; i < n; ++i) {
            // Mirrored weights must be equal exactly, not nearly. An even size has no centre
            // weight: for n = 2, k[0] pairs with k[1].
            EXPECT_EQ(k[i], k[n - 1 - i]);
            sum += k[i];
        }
        EXPECT_NEAR(sum, 1.0, 1e-15);
    }
    // sigma * sigma underflows: the limit is a delta, not NaN.
    EXPECT_EQ(gaussian_kernel(5, 1e-200), (std::vector<double>{0, 0, 1, 0, 0}));
}

TEST(GaussianKernel, FixedPointCoefficientsSumTo256) {
    EXPECT_EQ(fixed_point_coefficients(gaussian_kernel(3, 1.0)), (std::vector<std::uint16_t>{70, 116, 70}));
    // Rounding each weight on its own would give 14, 63, 103, 63, 14, a total of 257; the expected
    // table stays symmetric and totals 256.
    EXPECT_EQ(fixed_point_coefficients(gaussian_kernel(5, 1.0)), (std::vector<std::uint16_t>{14, 62, 104, 62, 14}));
    EXPECT_EQ(fixed_point_coefficients(gaussian_kernel(9, 2.0)),
              (std::vector<std::uint16_t>{7, 17, 32, 46, 52, 46, 32, 17, 7}));
    EXPECT_EQ(fixed_point_coefficients(gaussian_kernel(1, 0.3)), (std::vector<std::uint16_t>{256}));
    for (double sigma : {0.4, 1.3, 7.0, 40.0}) {
        const auto c = fixed_point_coefficients(gaussian_kernel(automatic_kernel_size_u8(sigma), sigma));
        unsigned sum = 0;
        for (auto v : c) sum += v;
        EXPECT_EQ(sum, 256u) << sigma;
    }
}

TEST(GaussianKernel, AutomaticSizes) {
    EXPECT_EQ(automatic_kernel_size_f32(1.0), 9u);
    EXPECT_EQ(automatic_kernel_size_f32(2.0), 17u);
    EXPECT_EQ(automatic_kernel_size_f32(0.5), 5u);
    EXPECT_EQ(automatic_kernel_size_f32(0.06), 1u);
    EXPECT_EQ(automatic_kernel_size_u8(1.0), 7u);
    EXPECT_EQ(automatic_kernel_size_u8(2.0), 13u);
    EXPECT_EQ(automatic_kernel_size_u8(0.5), 5u);
    EXPECT_EQ(automatic_kernel_size_u8(0.08), 1u);
    // The result has to saturate, because converting a double this large to an integer type is
    // undefined in C++.
    EXPECT_EQ(automatic_kernel_size_u8(1e300), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(automatic_kernel_size_u8(std::nan("")), 1u);
}

TEST(GaussianKernel, InvalidSigmaAndOversizedKernelsFailBeforeAllocating) {
    const std::vector<std::uint8_t> image(12, 7);
    const double inf = std::numeric_limits<double>::infinity();
    for (double sigma : {0.0, -1.0, std::nan(""), inf}) {
        auto u8 = gaussian_blur_u8(image, 4, 3, 0, sigma, BorderMode::reflect101);
        ASSERT_FALSE(u8);
        EXPECT_EQ(u8.error().message, messages::sigma_invalid);
    }
    // The automatic size of a huge sigma, and explicit sizes whose buffers cannot be sized.
    EXPECT_EQ(gaussian_blur_u8(image, 4, 3, 0, 1e300, BorderMode::reflect).error().message,
              messages::kernel_too_large);
    const std::vector<float> samples(12, 1.0f);
    // 2^62 + 1 floats take 2^64 + 4 bytes, which wraps to 4 in 64 bits, so a limit tested after
    // that multiplication would see a tiny buffer.
    EXPECT_EQ(gaussian_blur_f32(samples, 4, 3, (std::uint64_t{1} << 62) + 1, 1.0, BorderMode::reflect).error().message,
              messages::kernel_too_large);
    EXPECT_EQ(gaussian_blur_f32(samples, 4, 3, std::numeric_limits<std::uint64_t>::max(), 1.0, BorderMode::reflect)
                  .error()
                  .message,
              messages::kernel_too_large);
}

TEST(GaussianOptions, CheckedInOrder) {
    // Both arguments are bad and the border is the one reported; once the border is accepted, the
    // even size is reported.
    EXPECT_EQ(parse_gaussian_options("ignore", 4).error().message, messages::gaussian_border);
    EXPECT_EQ(parse_gaussian_options("REPLICATE", 4).error().message, messages::gaussian_ksize_odd);
    // Size 0 is exempt from the odd-size rule.
    const auto ok = parse_gaussian_options("Reflect", 0);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->border, BorderMode::reflect);
}

}  // namespace
}  // namespace vantu::imgproc
