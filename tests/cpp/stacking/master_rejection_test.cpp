/*
 * Checks how outlying samples are refused while calibration masters are built, on stacks of a
 * single pixel whose result can be worked out by hand. The flat tests pass one value per input
 * frame through the rejection and read back the output and the counts it keeps. The leave-one-out
 * tests first gather running moments over the inputs, then judge one value against the statistics
 * of the others. Near the limit the verdict is compared with a plain double-precision version of
 * the rule that starts from the same moments.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "stacking/masters/flat_integration.hpp"
#include "stacking/masters/leave_one_out_integration.hpp"

namespace vantu::stacking {
namespace {

// With star masking on, this marks a masked sample; without masking it is an error.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

struct OneSample {
    float output = 0;
    FlatTaskFigures figures;
};

// Treats the values as one pixel seen by as many flats, with the same sigma on both sides. The
// per-input figures must be sized beforehand, one entry for each flat. A failure is only noted
// with EXPECT, since ASSERT cannot be used in a function that returns a value.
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

// The outlier would hide in a plain standard deviation: the mean is 1.10 and the deviation about
// 0.2, which puts 1.50 only 2 sigma out. It must still go at 3 sigma, leaving the mean of the
// other four, 1.00.
TEST(FlatRejection, AnOutlierAmongFiveFlatsIsRejected) {
    const OneSample sample = reject({1.00f, 1.01f, 0.99f, 1.00f, 1.50f}, 3.0f);
    EXPECT_FLOAT_EQ(sample.output, 1.0f);
    EXPECT_EQ(sample.figures.rejected, 1u);
    EXPECT_EQ(sample.figures.inputs[4].rejected, 1u);
    EXPECT_EQ(sample.figures.maximum_coverage, 4u);
}

// Both pairs lie 5 from the middle while half a standard deviation is below 3, so nothing survives
// and the median, 5, stands in.
TEST(FlatRejection, AllRejectedFallsBackToTheMedian) {
    const OneSample sample = reject({0, 0, 10, 10}, 0.5f);
    EXPECT_EQ(sample.output, 5.0f);
    EXPECT_EQ(sample.figures.rejected, 4u);
    EXPECT_EQ(sample.figures.fallback, 1u);
    EXPECT_EQ(sample.figures.low_coverage, 1u);
}

// At 0.1 sigma both values would go if they were judged; instead their mean, 2, is kept. Coverage
// 2 is below the required 3, which counts as a shortfall but not as a failure. With no finite
// value at all the output is NaN.
TEST(FlatRejection, TwoFiniteValuesAreNeverRejected) {
    const OneSample sample = reject({1.0f, 3.0f, kNaN, kNaN, kNaN}, 0.1f, true, 3);
    EXPECT_EQ(sample.output, 2.0f);
    EXPECT_EQ(sample.figures.masked, 3u);
    EXPECT_EQ(sample.figures.masked_outputs, 1u);
    EXPECT_EQ(sample.figures.minimum_coverage, 2u);
    EXPECT_EQ(sample.figures.shortfall, 1u);
    EXPECT_TRUE(std::isnan(reject({kNaN, kNaN, kNaN}, 3.0f, true).output));
}

// The four values add up to about 6e38, beyond the largest float, and their squares far more so.
// Only 3e38 may be refused.
TEST(FlatRejection, HugeValuesKeepTheirArithmeticFinite) {
    const OneSample sample = reject({1e38f, 1.0001e38f, 0.9999e38f, 3e38f}, 3.0f);
    EXPECT_TRUE(std::isfinite(sample.output));
    EXPECT_EQ(sample.figures.rejected, 1u);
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

// The sample equals the mean and so would be accepted, but one more would wrap the full 32-bit
// count to zero. The step has to fail instead.
TEST(LeaveOneOut, AFullAcceptedCountFails) {
    RunningMoments moments{{1.0f}, {0.0f}};
    std::vector<float> output = {1.0f};
    std::vector<std::uint32_t> count = {std::numeric_limits<std::uint32_t>::max()};
    const std::vector<float> samples = {1.0f};
    auto step = leave_one_out_step(samples, moments, output, count, 2, 3.0f, 3.0f);
    ASSERT_FALSE(step.has_value());
    EXPECT_EQ(step.error().display(), "calibration error: too many calibration frames");
}

// The rejection rule written out plainly, as the oracle of the step near its limits.
bool rejected_by_rule(double x, double mean, double moment, double n, double sigma) {
    // Takes x back out of the mean of n values, which leaves the mean of the other n - 1.
    const double others_mean = (mean * n - x) / (n - 1);
    const double d = x - others_mean;
    // Takes x out of the sum of squared deviations in the same way, using its distances from both
    // means.
    const double others_moment = moment - (x - mean) * d;
    // Rounding can push the remainder slightly below zero, hence the clamp. The n - 1 other values
    // have n - 2 degrees of freedom, so n must be at least 3.
    const double spread = std::sqrt((others_moment > 0 ? others_moment : 0.0) / (n - 2));
    // When the others are equal there is no spread to measure by, and a small tolerance decides:
    // with the others at 1.0, x is refused once it is about 9.5e-7 away.
    if (spread <= 2.220446049250313e-16) return std::abs(d) > std::max(std::abs(others_mean), 1.0) * 8.0 / 8388608.0;
    return d < -sigma * spread || d > sigma * spread;
}

TEST(LeaveOneOut, ValuesAtTheLimitAreJudgedByTheExactRule) {
    // Values 0, 1 and x: x is rejected beyond 0.5 + 3 * sqrt(0.5); sweep it across that limit
    // one float step at a time, from above and below.
    for (float sign : {1.0f, -1.0f}) {
        float x = sign > 0 ? 0.5f + 3.0f * std::sqrt(0.5f) : 0.5f - 3.0f * std::sqrt(0.5f);
        // Steps back 40 floats to the accepted side, so that the 80 steps outward pass the limit
        // about half way.
        for (int step = 0; step < 40; ++step) x = std::nextafter(x, -sign * 100.0f);
        int flips = 0;
        bool previous = false;
        for (int step = 0; step < 80; ++step, x = std::nextafter(x, sign * 100.0f)) {
            RunningMoments moments{{0.0f}, {0.0f}};
            const std::vector<float> inputs = {0.0f, 1.0f, x};
            // x goes into the moments too, because the step removes the judged value itself.
            for (std::size_t i = 0; i < inputs.size(); ++i)
                accumulate_running_moments(moments, std::span<const float>(&inputs[i], 1), static_cast<float>(i + 1));
            std::vector<float> output = {0.0f};
            std::vector<std::uint32_t> count = {0};
            const auto step_result = leave_one_out_step(std::span<const float>(&inputs[2], 1), moments, output, count, 3,
                                                        3.0f, 3.0f);
            ASSERT_TRUE(step_result.has_value());
            // The rule gets the same rounded single-precision moments as the step, so the two may
            // differ only in how they judge.
            const bool expected = rejected_by_rule(x, moments.mean[0], moments.second_moment[0], 3.0, 3.0);
            EXPECT_EQ(step_result->rejected == 1, expected) << x;
            if (step > 0 && expected != previous) ++flips;
            previous = expected;
        }
        EXPECT_GE(flips, 1);  // the sweep crossed the limit (single-precision moments may waver at it)
    }
}

}  // namespace
}  // namespace vantu::stacking
