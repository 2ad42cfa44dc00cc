// Every processor build of the leave-one-out loops against the baseline build: the same running
// moments, the same verdicts (clear, undecided and the spread floor among them) and the same
// folded means and counts, on lengths around the vector widths, and the same overflow report.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "stacking/masters/leave_one_out_kernels/leave_one_out_kernels.hpp"

namespace vantu::stacking {
namespace {

// What one fold leaves behind: the updated means and counts, the number of samples kept, and
// whether the counts had room for them.
struct Folded {
    std::vector<float> output;
    std::vector<std::uint32_t> counts;
    std::uint64_t kept = 0;
    bool fitted = true;
};

std::vector<std::uint32_t> bits(const std::vector<float>& values) {
    std::vector<std::uint32_t> out;
    for (const float v : values) out.push_back(std::bit_cast<std::uint32_t>(v));
    return out;
}

TEST(LeaveOneOutKernelBuilds, AgreeWithBaseline) {
    std::mt19937 generator(11);
    std::normal_distribution<float> normal(1000.0f, 10.0f);
    // 4109 is 513 * 8 + 5, so the full run also ends in samples that do not fill a vector of eight
    // floats.
    constexpr std::size_t length = 4096 + 13;
    std::vector<float> x(length), mean(length), second_moment(length), output(length);
    std::vector<std::uint32_t> counts(length);
    for (std::size_t i = 0; i < length; ++i) {
        x[i] = normal(generator);
        mean[i] = normal(generator);
        // Every seventh second moment is zero, as if all earlier samples had been equal, which
        // brings the spread floor into play.
        second_moment[i] = i % 7 == 0 ? 0.0f : std::abs(normal(generator) - 1000.0f) * 300.0f;
        output[i] = normal(generator);
        // Every 97th count is already at the 32-bit maximum, so a kept sample there has no room
        // and must be reported through fitted.
        counts[i] = i % 97 == 0 ? 0xffffffffu : static_cast<std::uint32_t>(i % 40);
    }
    x[3] = mean[3] + 1e-3f;  // near the spread floor
    const LeaveOneOutKernels* baseline = leave_one_out_kernels_for(platform::CpuTarget::baseline);
    ASSERT_NE(baseline, nullptr);
    auto run = [&](const LeaveOneOutKernels& build, std::size_t count) {
        // The filler 9 makes a slot that only one build forgets to write show up as a difference.
        std::vector<std::uint8_t> verdict(count, 9);
        build.clear_verdicts(x.data(), mean.data(), second_moment.data(), count, 20.0, 2.5, 3.0, verdict.data());
        // Each run folds into its own copies, so no run sees the sums of an earlier one.
        Folded folded{output, counts};
        folded.fitted = build.fold_kept_samples(x.data(), verdict.data(), count, folded.counts.data(),
                                                folded.output.data(), folded.kept);
        return std::pair(verdict, folded);
    };
    const auto [all_verdicts, _] = run(*baseline, length);
    // Agreement between builds says little about a verdict that never occurs, so the data is first
    // shown to produce all three.
    for (const std::uint8_t v : {kKept, kRejected, kUndecided})
        EXPECT_NE(std::count(all_verdicts.begin(), all_verdicts.end(), v), 0) << int(v);
    const LeaveOneOutKernels* build = leave_one_out_kernels_for(platform::CpuTarget::avx2);
    if (build == nullptr) GTEST_SKIP() << "no AVX2 on this processor";
    // The lengths lie around 4, 8 and 16, where vector steps begin and end. Index 97 holds a full
    // count: a run of 97 stops just before it and a run of 98 includes it.
    for (const std::size_t count : std::initializer_list<std::size_t>{0, 1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 96, 97, 98, length}) {
        const auto [verdicts, folded] = run(*build, count);
        const auto [expected_verdicts, expected] = run(*baseline, count);
        EXPECT_EQ(verdicts, expected_verdicts) << count;
        EXPECT_EQ(folded.counts, expected.counts) << count;
        EXPECT_EQ(folded.kept, expected.kept) << count;
        EXPECT_EQ(folded.fitted, expected.fitted) << count;
        // The copies keep their full length even for short runs, so comparing them whole also
        // catches writes past count.
        std::vector<float> build_mean = mean, build_moment = second_moment, baseline_mean = mean,
                           baseline_moment = second_moment;
        build->accumulate_moments(x.data(), count, 7.0f, build_mean.data(), build_moment.data());
        baseline->accumulate_moments(x.data(), count, 7.0f, baseline_mean.data(), baseline_moment.data());
        EXPECT_EQ(bits(build_mean), bits(baseline_mean)) << count;
        EXPECT_EQ(bits(build_moment), bits(baseline_moment)) << count;
        EXPECT_EQ(bits(folded.output), bits(expected.output)) << count;
    }
}

// Folds the same data with 32-bit and with 16-bit counts in one build at a time, so the wide fold
// is the reference here and not the baseline build.
TEST(LeaveOneOutKernelBuilds, SixteenBitCountsFoldLikeThirtyTwoBitOnes) {
    std::mt19937 generator(12);
    std::normal_distribution<float> normal(1000.0f, 10.0f);
    constexpr std::size_t length = 1024 + 11;
    std::vector<float> x(length), output(length);
    std::vector<std::uint8_t> verdict(length);
    std::vector<std::uint32_t> wide(length);
    for (std::size_t i = 0; i < length; ++i) {
        x[i] = normal(generator);
        output[i] = normal(generator);
        verdict[i] = i % 5 == 0 ? kRejected : kKept;
        // Every third count is 0xfffe, the largest that can still take one more sample in 16 bits.
        // The second remainder keeps the others at or below it too: a draw of 69999 becomes 69999
        // - 65535 = 4464. No fold can therefore overflow.
        wide[i] = i % 3 == 0 ? 0xfffeu : static_cast<std::uint32_t>(generator() % 70000u) % 0xffffu;
    }
    for (const platform::CpuTarget target : {platform::CpuTarget::baseline, platform::CpuTarget::avx2}) {
        const LeaveOneOutKernels* build = leave_one_out_kernels_for(target);
        // A missing build is passed over without ending the test, so the other target is still
        // checked.
        if (build == nullptr) continue;
        for (const std::size_t count : std::initializer_list<std::size_t>{0, 1, 3, 4, 7, 8, 9, 17, length}) {
            Folded expected{output, wide};
            expected.fitted = build->fold_kept_samples(x.data(), verdict.data(), count, expected.counts.data(),
                                                       expected.output.data(), expected.kept);
            // No count is above 0xfffe, so the conversion to 16 bits loses nothing.
            std::vector<std::uint16_t> narrow(wide.begin(), wide.end());
            std::vector<float> narrow_output = output;
            std::uint64_t kept = 0;
            EXPECT_TRUE(build->fold_kept_samples_u16(x.data(), verdict.data(), count, narrow.data(),
                                                     narrow_output.data(), kept));
            EXPECT_TRUE(expected.fitted);
            // The counts are widened again for the comparison and taken at full length, which
            // shows that entries beyond count were left alone.
            EXPECT_EQ(std::vector<std::uint32_t>(narrow.begin(), narrow.end()), expected.counts) << count;
            EXPECT_EQ(bits(narrow_output), bits(expected.output)) << count;
            EXPECT_EQ(kept, expected.kept) << count;
        }
    }
}

}  // namespace
}  // namespace vantu::stacking
