// Every processor build of the square Gaussian row loop against the taps added one by one,
// across spans that end inside and between the vector blocks.
#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <vector>

#include "stars/measure/square_gaussian.hpp"
#include "stars/measure/square_gaussian_kernels.hpp"

namespace vantu::stars {
namespace {

// The sums are compared exactly. Floating-point addition depends on its order, so a build may work
// on several outputs at once but must not regroup the taps within one output.
TEST(SquareGaussianBuilds, EveryBuildAddsTheTapsInKernelOrder) {
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> sample(0.0, 65535.0);
    for (const std::size_t r : {1, 4}) {
        const std::size_t side = 2 * r + 1;
        const std::vector<double> kernel = square_gaussian_kernel(r, double(r) / 2.0);
        for (const std::size_t span : {1, 3, 8, 15, 64, 71, 130}) {
            // Output x reads columns x to x + 2r, so the last output, span - 1, ends on the last
            // column. With r 4 and span 3 the rows are 11 wide.
            const std::size_t width = span + 2 * r;
            std::vector<double> rows(width * side);
            for (double& value : rows) value = sample(random);
            std::vector<double> expected(span, 0.0);
            // The reference fixes the order: kernel rows from the top, and taps from left to right
            // within each row.
            for (std::size_t x = 0; x < span; ++x)
                for (std::size_t i = 0; i < side; ++i)
                    for (std::size_t j = 0; j < side; ++j) expected[x] += kernel[i * side + j] * rows[i * width + j + x];
            for (const platform::CpuTarget target :
                 {platform::CpuTarget::baseline, platform::CpuTarget::avx2, platform::CpuTarget::avx512}) {
                const SquareGaussianKernels* build = square_gaussian_kernels_for(target);
                if (build == nullptr) continue;
                // The buffer starts at -1 while the reference starts at 0, so a build that adds
                // onto what it finds there gives different sums.
                std::vector<double> sums(span, -1.0);
                build->convolve_row(rows.data(), width, span, side, kernel.data(), sums.data());
                EXPECT_EQ(sums, expected) << platform::cpu_target_name(target) << ", r " << r << ", span " << span;
            }
        }
    }
}

}  // namespace
}  // namespace vantu::stars
