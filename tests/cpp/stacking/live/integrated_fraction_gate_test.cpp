#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "platform/threads/thread_pool.hpp"
#include "stacking/live/live_accumulators.hpp"

namespace vantu::stacking {
namespace {

bool reaches(float minimum, std::uint64_t integrated, std::size_t denominator) {
    return !(minimum > float(integrated) / float(denominator));
}

// Past 2^24 a float no longer holds every count, so neighbouring counts share a fraction.
TEST(IntegratedFractionGate, FewestIntegratedSamplesIsTheFirstCountTheFloatFractionReaches) {
    const float third = 1.0f / 3.0f;
    for (const std::size_t denominator : {std::size_t{1}, std::size_t{3}, std::size_t{7}, std::size_t{1000},
                                          std::size_t{16777217}, std::size_t{24000000}, std::size_t{33554435}}) {
        for (const float minimum : {0.0f, 0.5f, third, std::nextafter(0.5f, 0.0f), 0.9999999f, 1.0f}) {
            const std::uint64_t fewest = fewest_integrated_samples(minimum, denominator);
            SCOPED_TRACE(testing::Message() << denominator << " " << minimum);
            ASSERT_LE(fewest, denominator);
            EXPECT_TRUE(reaches(minimum, fewest, denominator));
            if (fewest > 0) {
                EXPECT_FALSE(reaches(minimum, fewest - 1, denominator));
            }
        }
    }
    // A fraction no count reaches.
    EXPECT_EQ(fewest_integrated_samples(std::nextafter(1.0f, 2.0f), 10), 11u);
}

// Many chunks of samples about one sky; every tenth is far out, every seventh not finite.
struct Night {
    static constexpr std::size_t samples = 40 * 16384 + 123;
    LiveAccumulators accumulators = new_live_accumulators(samples, false);
    std::vector<float> frame = std::vector<float>(samples);
    DeltaSigmaOptions test{3.0f, 3.0f, 2, 0.0f};

    Night() {
        std::mt19937 rng(11);
        std::normal_distribution<float> noise(100.0f, 1.0f);
        for (int f = 0; f < 3; ++f) {
            for (float& value : frame) value = noise(rng);
            accumulate_frame_samples(accumulators, frame, std::nullopt, {});
        }
        for (std::size_t i = 0; i < samples; ++i)
            frame[i] = i % 7 == 0 ? std::numeric_limits<float>::quiet_NaN() : i % 10 == 0 ? 1000.0f : noise(rng);
    }
};

TEST(IntegratedFractionGate, ACountStopsOnlyOnceEnoughSamplesAreIntegrated) {
    Night night;
    const FrameSampleTally full = count_frame_samples(night.accumulators, night.frame, night.test, {});
    ASSERT_GT(full.refused, 0u);
    for (const std::size_t workers : {1, 4}) {
        platform::limit_workers_for_tests(workers);
        // Short of the frame's count, the count may stop but never below what was asked.
        const FrameSampleTally enough =
            count_frame_samples(night.accumulators, night.frame, night.test, {}, full.integrated / 2);
        EXPECT_GE(enough.integrated, full.integrated / 2);
        EXPECT_LE(enough.integrated, full.integrated);
        // Beyond it, the count runs to the end: a refused frame reports its true fraction.
        const FrameSampleTally short_of =
            count_frame_samples(night.accumulators, night.frame, night.test, {}, full.integrated + 1);
        EXPECT_EQ(short_of.integrated, full.integrated);
        EXPECT_EQ(short_of.refused, full.refused);
        platform::limit_workers_for_tests(0);
    }
    // The accumulation reports what the full count did.
    const FrameSampleTally written = accumulate_frame_samples(night.accumulators, night.frame, night.test, {});
    EXPECT_EQ(written.integrated, full.integrated);
    EXPECT_EQ(written.refused, full.refused);
}

}  // namespace
}  // namespace vantu::stacking
