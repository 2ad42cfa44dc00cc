/*
 * Compares the AVX2 build of the impulse block kernel with the baseline build on small random
 * images. For each start both kernels read the same source and write into separate copies of it,
 * after which the returned values and the complete copies must be equal. The test is skipped where
 * no AVX2 build can be had, since there is then nothing to compare.
 */
#include "stacking/impulse_blocks/impulse_block_kernel.hpp"

#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace vantu::stacking {
namespace {

// Both builds, bit for bit and count for count, at every start of a run inside images with
// hot samples, ties, signed zeros and non-finite samples, on CFA and plain steps.
TEST(ImpulseBlockKernel, BuildsAgreeAtEveryStart) {
    const ImpulseBlockKernel avx2 = impulse_block_kernel_for(platform::CpuTarget::avx2);
    if (avx2 == nullptr) GTEST_SKIP() << "no AVX2 on this processor";
    const ImpulseBlockKernel baseline = impulse_block_kernel_for(platform::CpuTarget::baseline);
    ASSERT_NE(baseline, nullptr);
    std::mt19937 random(25);
    std::gamma_distribution<float> sky(3.0f, 100.0f);
    std::uniform_int_distribution<int> pick(0, 199);
    for (const std::size_t step : {std::size_t{1}, std::size_t{2}}) {
        // The smallest width, 2 * step + 8, has exactly one valid start in a row, and each further
        // column adds one, up to twenty. The height leaves three inner rows with a full step above
        // and below.
        for (std::size_t width = 2 * step + 8; width <= 2 * step + 27; ++width) {
            const std::size_t height = 2 * step + 3;
            std::vector<float> source(width * height);
            for (float& value : source) {
                // Of 200 picks, four give the special values, 36 give the repeated value 100,
                // eight give hot samples and 152 give sky. The gamma distribution has mean 3 * 100
                // = 300, so subtracting 300 spreads the sky around zero.
                const int kind = pick(random);
                value = kind == 0   ? std::numeric_limits<float>::quiet_NaN()
                        : kind == 1 ? std::numeric_limits<float>::infinity()
                        : kind == 2 ? -0.0f
                        : kind == 3 ? 0.0f
                        : kind < 40 ? 100.0f
                        : kind < 48 ? sky(random) * 50.0f
                                    : sky(random) - 300.0f;
            }
            unsigned handled = 0;
            for (std::size_t y = step; y + step < height; ++y) {
                // A start needs room for eight samples and then a margin of one step to the right.
                for (std::size_t x = step; x + 8 + step <= width; ++x) {
                    // Fresh copies for each start keep the writes of one block from hiding a
                    // difference in the next.
                    std::vector<float> a = source, b = source;
                    const std::size_t index = y * width + x;
                    const std::optional<unsigned> from_baseline = baseline(source.data(), a.data(), width, step, index, 0.5f, 2.0f);
                    const std::optional<unsigned> from_avx2 = avx2(source.data(), b.data(), width, step, index, 0.5f, 2.0f);
                    ASSERT_EQ(from_baseline, from_avx2) << "width " << width << " x " << x << " y " << y;
                    // The whole image is compared, so a write outside the block is noticed too.
                    // Comparing memory also handles NaN and signed zeros, which == does not tell
                    // apart properly.
                    ASSERT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0)
                        << "width " << width << " x " << x << " y " << y;
                    // Two empty results count as agreement, so the test also needs proof that some
                    // block of each width was really processed.
                    if (from_baseline) ++handled;
                }
            }
            EXPECT_GT(handled, 0u) << "width " << width;
        }
    }
}

}  // namespace
}  // namespace vantu::stacking
