#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "platform/threads/thread_pool.hpp"
#include "stacking/live/early_frame_rejudging.hpp"

namespace vantu::stacking {
namespace {

const FrameShape grid{100, 100, 3};  // interleaved RGB, more than one chunk
constexpr std::size_t samples = 3 * 100 * 100;
constexpr std::size_t outlier = 7001, thin = 12345;
constexpr std::size_t star_x = 60, star_y = 30;
constexpr std::size_t star = (star_y * 100 + star_x) * 3;  // its red sample

// Frames of noise about 100 with a star; frame 0 has an outlier at one sample and a sharper
// star core, as a frame not resampled has, and only frames 0 to 2 reach sample `thin`, too
// few for a judgement.
std::vector<std::vector<float>> frames(std::size_t count) {
    std::mt19937 rng(5);
    std::normal_distribution<float> noise(100.0f, 2.0f);
    std::vector<std::vector<float>> all(count, std::vector<float>(samples));
    for (std::size_t f = 0; f < count; ++f) {
        for (float& value : all[f]) value = noise(rng);
        if (f > 2) all[f][thin] = std::numeric_limits<float>::quiet_NaN();
        for (std::size_t y = star_y - 1; y <= star_y + 1; ++y)
            for (std::size_t x = star_x - 1; x <= star_x + 1; ++x) all[f][(y * 100 + x) * 3] += 150.0f;
        all[f][star] += f == 0 ? 250.0f : 150.0f;
    }
    all[0][outlier] += 60.0f;
    all[0][thin] += 60.0f;
    return all;
}

LiveAccumulators integrated(const std::vector<std::vector<float>>& all, std::size_t first,
                            const std::vector<std::vector<float>>& weights, bool weighted) {
    LiveAccumulators accumulators = new_live_accumulators(samples, weighted);
    for (std::size_t f = first; f < all.size(); ++f)
        accumulate_frame_samples(accumulators, all[f], std::nullopt, weighted ? weights[f] : std::vector<float>{});
    return accumulators;
}

class Rejudging : public testing::TestWithParam<bool> {};

// Taking the refused sample back out leaves the statistics the other frames give alone;
// everything else stays as it was.
TEST_P(Rejudging, TakesTheRefusedSampleBackOut) {
    const bool weighted = GetParam();
    const auto all = frames(20);
    const std::vector<std::vector<float>> weights(all.size(), std::vector<float>{1.0f, 0.5f, 2.0f});
    LiveAccumulators judged = integrated(all, 0, weights, weighted);
    const LiveAccumulators before = judged;
    const LiveAccumulators others = integrated(all, 1, weights, weighted);

    DeltaSigmaOptions test;
    const std::uint64_t refused = rejudge_frame_samples(judged, all[0], weighted ? weights[0] : std::vector<float>{},
                                                        grid, test);
    EXPECT_EQ(judged.coverage[outlier], 19u);
    EXPECT_EQ(judged.rejection[outlier], 1u);
    EXPECT_NEAR(judged.mean[outlier], others.mean[outlier], 1e-4f);
    EXPECT_NEAR(judged.second_moment[outlier], others.second_moment[outlier], 1e-2f * others.second_moment[outlier]);
    if (weighted) {
        EXPECT_NEAR((*judged.weight_sums)[outlier], (*others.weight_sums)[outlier], 1e-4f);
    }
    EXPECT_EQ(judged.coverage[thin], 3u);  // two other values are too few to judge by
    EXPECT_EQ(judged.rejection[thin], 0u);
    // the core stands 50 sigma above the others' mean, but less than the star's own rise
    EXPECT_EQ(judged.rejection[star], 0u);

    // Plain noise is refused about as rarely as the online test refuses it from a twentieth frame.
    std::uint64_t changed = 0;
    for (std::size_t i = 0; i < samples; ++i) {
        if (judged.coverage[i] == before.coverage[i]) {
            EXPECT_EQ(judged.mean[i], before.mean[i]);
            EXPECT_EQ(judged.second_moment[i], before.second_moment[i]);
        } else {
            ++changed;
            EXPECT_EQ(judged.rejection[i], 1u);
        }
    }
    EXPECT_EQ(changed, refused);
    EXPECT_LT(refused, samples / 50);
}

// Refusals in one chunk never change what the next is judged by.
TEST_P(Rejudging, DoesNotDependOnTheWorkerCount) {
    const bool weighted = GetParam();
    const auto all = frames(6);
    const std::vector<std::vector<float>> weights(all.size(), std::vector<float>{1.0f, 0.5f, 2.0f});
    const auto judged = [&](std::size_t workers) {
        platform::limit_workers_for_tests(workers);
        LiveAccumulators accumulators = integrated(all, 0, weights, weighted);
        for (std::size_t f = 0; f < 2; ++f)
            rejudge_frame_samples(accumulators, all[f], weighted ? weights[f] : std::vector<float>{}, grid, {});
        platform::limit_workers_for_tests(0);
        return accumulators;
    };
    const LiveAccumulators one = judged(1), many = judged(4);
    EXPECT_EQ(one.mean, many.mean);
    EXPECT_EQ(one.second_moment, many.second_moment);
    EXPECT_EQ(one.coverage, many.coverage);
    EXPECT_EQ(one.rejection, many.rejection);
}

INSTANTIATE_TEST_SUITE_P(EqualAndNoiseWeighted, Rejudging, testing::Bool());

}  // namespace
}  // namespace vantu::stacking
