// Every processor build of the row kernels gives the point evaluation's bits.
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "background/background_surface.hpp"
#include "background/row_kernels/background_row_kernels.hpp"

namespace vantu::background {
namespace {

// These lie on both sides of 8, 16, 32 and 256, so rows come out shorter than, equal to and just
// past whole vectors. An AVX-512 vector holds 8 doubles and an AVX2 one 4: width 7 cannot fill the
// former, and 17 leaves one pixel after two.
const std::size_t widths[] = {1, 7, 8, 9, 15, 16, 17, 31, 33, 257, 300};
const platform::CpuTarget targets[] = {platform::CpuTarget::avx512, platform::CpuTarget::avx2_fma,
                                       platform::CpuTarget::avx2, platform::CpuTarget::baseline};

std::vector<double> random_values(std::size_t count, std::mt19937& rng) {
    std::uniform_real_distribution<double> uniform(-2.0, 2.0);
    std::vector<double> values(count);
    for (double& v : values) v = uniform(rng);
    return values;
}

// Uses the same normalized_coordinate for both sides: the point evaluation and the kernels take
// their x values from this row, so a difference cannot come from the coordinates.
std::vector<double> xs_for(std::size_t width) {
    std::vector<double> xs(width);
    for (std::size_t x = 0; x < width; ++x) xs[x] = normalized_coordinate(x, width);
    return xs;
}

TEST(RowKernelBuilds, PolynomialEqualsPointEvaluation) {
    std::mt19937 rng(7);
    for (std::uint8_t degree = 0; degree <= 4; ++degree) {
        PolynomialSurface surface{{random_values(polynomial_term_count(degree), rng)}, degree};
        const BackgroundSurface any = surface;
        for (std::size_t width : widths) {
            const std::vector<double> xs = xs_for(width);
            // One row of powers per exponent, exponent after exponent. With degree 2 and width 7,
            // the square for pixel 3 is at 2 * 7 + 3 = 17.
            std::vector<double> powers((degree + 1) * width);
            for (std::size_t e = 0; e <= degree; ++e)
                for (std::size_t x = 0; x < width; ++x) powers[e * width + x] = basis_power(xs[x], e);
            const double v = 0.37;
            std::vector<double> expected(width);
            for (std::size_t x = 0; x < width; ++x) expected[x] = evaluate_background_point(any, xs[x], v, 0);
            for (platform::CpuTarget target : targets) {
                const PolynomialRowKernel kernel = polynomial_row_kernel_for(target);
                // A target without a usable kernel is passed over. Nulls throughout would leave
                // nothing compared, which EachKernelHasABaselineBuild rules out.
                if (kernel == nullptr) continue;
                // Filled with 9.0 so that a pixel the kernel leaves unwritten, or adds to instead
                // of setting, shows up in the comparison.
                std::vector<double> row(width, 9.0);
                kernel(row.data(), width, surface.coefficients[0].data(), degree, powers.data(), v);
                // Compares bytes, not values: 0.0 and -0.0 would count as different, and so would
                // a last-bit rounding change from another order of operations.
                EXPECT_EQ(std::memcmp(row.data(), expected.data(), width * sizeof(double)), 0)
                    << platform::cpu_target_name(target) << " degree " << int(degree) << " width " << width;
            }
        }
    }
}

TEST(RowKernelBuilds, RadialBasisEqualsPointEvaluation) {
    std::mt19937 rng(9);
    const std::size_t centres = 13, channels = 3;
    RadialBasisSurface surface;
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    for (std::size_t j = 0; j < centres; ++j) surface.centers.push_back({unit(rng), unit(rng)});
    for (std::size_t c = 0; c < channels; ++c) surface.coefficients.push_back(random_values(centres + 3, rng));
    for (std::size_t width : widths) {
        const std::vector<double> xs = xs_for(width);
        // The 0.25 must equal v below, or the pixel at width / 2 no longer coincides with the
        // centre.
        surface.centers[0] = {xs[width / 2], 0.25};  // a pixel on a centre: kernel value 0
        // Made after the centre has moved, so the point evaluation sees the same centres as the
        // kernel, which reads them from surface.
        const BackgroundSurface any = surface;
        const double v = 0.25;
        // Channels follow one another as whole rows: with width 7, channel 2 starts at index 14.
        std::vector<double> expected(channels * width);
        for (std::size_t c = 0; c < channels; ++c)
            for (std::size_t x = 0; x < width; ++x) expected[c * width + x] = evaluate_background_point(any, xs[x], v, c);
        // The pointers stay good through the target loop because surface.coefficients is not
        // resized after this.
        std::vector<const double*> sets;
        for (const auto& set : surface.coefficients) sets.push_back(set.data());
        for (platform::CpuTarget target : targets) {
            const RadialBasisRowKernel kernel = radial_basis_row_kernel_for(target);
            if (kernel == nullptr) continue;
            std::vector<double> row(channels * width, 9.0), scratch(width);
            kernel(row.data(), width, channels, scratch.data(), xs.data(), v, surface.centers.data(), centres,
                   sets.data());
            EXPECT_EQ(std::memcmp(row.data(), expected.data(), row.size() * sizeof(double)), 0)
                << platform::cpu_target_name(target) << " width " << width;
        }
    }
}

TEST(RowKernelBuilds, EachKernelHasABaselineBuild) {
    EXPECT_NE(polynomial_row_kernel_for(platform::CpuTarget::baseline), nullptr);
    EXPECT_NE(radial_basis_row_kernel_for(platform::CpuTarget::baseline), nullptr);
    // The lookup answers for the exact target: sse41 gives null, not the baseline kernel.
    EXPECT_EQ(polynomial_row_kernel_for(platform::CpuTarget::sse41), nullptr);
}

}  // namespace
}  // namespace vantu::background
