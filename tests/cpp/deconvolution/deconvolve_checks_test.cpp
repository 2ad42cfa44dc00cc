// The two image checks Python cannot reach: a size that overflows and a buffer of the wrong
// length, both after the parameter checks.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "deconvolution/richardson_lucy.hpp"

namespace vantu::deconvolution {
namespace {

constexpr DeconvolutionParams valid{4, 2.0f, 0.35f, 0.001f, 2.0f};

TEST(DeconvolveChecks, OverflowingDimensions) {
    const std::vector<float> samples(12, 1.0f);
    const std::size_t huge = std::numeric_limits<std::size_t>::max() / 2;
    const auto result = deconvolve_unmasked(samples, huge, 3, 3, valid);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), "invalid deconvolution request: image dimensions overflow");
}

TEST(DeconvolveChecks, SampleCountMustMatch) {
    const std::vector<float> samples(11, 1.0f);
    const auto result = deconvolve_masked(samples, 2, 2, 3, valid);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), "invalid deconvolution request: pixel buffer has 11 samples; expected 12");
}

TEST(DeconvolveChecks, ParametersComeFirst) {
    const std::vector<float> samples(11, 1.0f);
    DeconvolutionParams params = valid;
    params.max_correction = 0.5f;
    const auto result = deconvolve_unmasked(samples, 0, 2, 2, params);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().detail, "max_correction must be finite and in [1, 100]");
}

}  // namespace
}  // namespace vantu::deconvolution
