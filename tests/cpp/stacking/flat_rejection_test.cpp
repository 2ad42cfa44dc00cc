/*
 * Puts single stacks of values through the sample-by-sample flat rejection and checks the output
 * together with its tallies. Most cases go through the helper reject, which treats each value as
 * one input and returns the single output with its figures. The cases cover a plain outlier, a
 * stack with nothing left, masked gaps and values near the top of the float range. The last two
 * tests call the integration code directly to check its errors.
 */
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "stacking/masters/flat_integration.hpp"
#include "stacking/masters/leave_one_out_integration.hpp"

namespace vantu::stacking {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

struct OneSample {
    float output = 0;
    FlatTaskFigures figures;
};

// One value per input and one output, so the tallies describe a single pixel. NaN values are
// acceptable only with masking on; without the star mask the call reports an error, and the
// expectation inside fails.
OneSample reject(std::vector<float> values, float sigma, bool masking = false, std::uint64_t required = 2) {
    MasterBuildRequest request;
    request.sigma_low = request.sigma_high = sigma;
    if (masking) request.star_mask = FlatStarMaskOptions{std::nullopt, required, 5.0f, 1.0f, 1.0f};
    OneSample sample;
    sample.figures.inputs.assign(values.size(), MasterInputStatistics{});
    auto done = reject_flat_samples(values, values.size(), std::span<float>(&sample.output, 1), request, sample.figures);
    EXPECT_TRUE(done.has_value());
    return sample;
}

TEST(FlatRejection, AnOutlierAmongFiveFlatsIsRejected) {
    // Counting all five values, the mean is 1.1 and the deviation about 0.2, which puts 1.5 only
    // about 2 sigmas out. A 3 sigma cut on those figures would keep it, yet it has to go. The
    // other four average exactly 1.
    const OneSample sample = reject({1.00f, 1.01f, 0.99f, 1.00f, 1.50f}, 3.0f);
    EXPECT_FLOAT_EQ(sample.output, 1.0f);
    EXPECT_EQ(sample.figures.rejected, 1u);
    EXPECT_EQ(sample.figures.inputs[4].rejected, 1u);
    EXPECT_EQ(sample.figures.maximum_coverage, 4u);
}

TEST(FlatRejection, AllRejectedFallsBackToTheMedian) {
    // Half a sigma is tight enough to reject all four values. The output is then the median of the
    // whole stack, (0 + 10) / 2 = 5.
    const OneSample sample = reject({0, 0, 10, 10}, 0.5f);
    EXPECT_EQ(sample.output, 5.0f);
    EXPECT_EQ(sample.figures.rejected, 4u);
    EXPECT_EQ(sample.figures.fallback, 1u);
    EXPECT_EQ(sample.figures.low_coverage, 1u);
}

TEST(FlatRejection, TwoFiniteValuesAreNeverRejected) {
    // A limit of 0.1 sigma would drop both values if two were enough to judge by; instead they
    // average to 2. The three NaN inputs count as masked, and coverage 2 against the required 3
    // gives one shortfall.
    const OneSample sample = reject({1.0f, 3.0f, kNaN, kNaN, kNaN}, 0.1f, true, 3);
    EXPECT_EQ(sample.output, 2.0f);
    EXPECT_EQ(sample.figures.masked, 3u);
    EXPECT_EQ(sample.figures.masked_outputs, 1u);
    EXPECT_EQ(sample.figures.minimum_coverage, 2u);
    EXPECT_EQ(sample.figures.shortfall, 1u);
    // With no finite value at all the output is NaN, and the call still succeeds.
    EXPECT_TRUE(std::isnan(reject({kNaN, kNaN, kNaN}, 3.0f, true).output));
}

TEST(FlatRejection, HugeValuesKeepTheirArithmeticFinite) {
    // The four values add up to 6e38, beyond the largest float of about 3.4e38, and their squares
    // are far beyond it, so plain float sums would become infinite.
    const OneSample sample = reject({1e38f, 1.0001e38f, 0.9999e38f, 3e38f}, 3.0f);
    EXPECT_TRUE(std::isfinite(sample.output));
    EXPECT_EQ(sample.figures.rejected, 1u);
    // Dividing by 1e38 first turns the tolerance into a relative one, a ten-thousandth of the
    // expected mean.
    EXPECT_NEAR(sample.output / 1e38f, 1.0f, 1e-4f);
}

TEST(FlatRejection, NonFiniteScratchValuesFail) {
    MasterBuildRequest request;
    for (float bad : {kNaN, std::numeric_limits<float>::infinity()}) {
        std::vector<float> values = {1.0f, bad, 1.0f};
        float output = 0;
        FlatTaskFigures figures;
        figures.inputs.assign(3, MasterInputStatistics{});
        auto done = reject_flat_samples(values, 3, std::span<float>(&output, 1), request, figures);
        ASSERT_FALSE(done.has_value());
        EXPECT_EQ(done.error().display(), "calibration error: unexpected non-finite sample in flat scratch storage");
    }
}

TEST(LeaveOneOut, AFullAcceptedCountFails) {
    RunningMoments moments{{1.0f}, {0.0f}};
    std::vector<float> output = {1.0f};
    // The counter already holds the largest 32-bit value, so accepting one more sample would wrap
    // it to 0. The step has to report this as an error.
    std::vector<std::uint32_t> count = {std::numeric_limits<std::uint32_t>::max()};
    const std::vector<float> samples = {1.0f};
    auto step = leave_one_out_step(samples, moments, output, count, 2, 3.0f, 3.0f);
    ASSERT_FALSE(step.has_value());
    EXPECT_EQ(step.error().display(), "calibration error: too many calibration frames");
}

}  // namespace
}  // namespace vantu::stacking
