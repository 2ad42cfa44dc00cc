// Every processor build of the window pass against a scalar statement of it, and the rank
// selection against a full sort at every rank of sets full of ties.
#include "base/rank_select/key_window_pass.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "base/rank_select/float_rank_select.hpp"
#include "base/total_order.hpp"

namespace vantu::base {
namespace {

// Indices 0, 3, 6 and so on draw one of the ten levels. The rest are noise about 100 rounded to
// whole numbers, so with a deviation of 5 many of them tie. For n = 7 that makes three drawn
// levels and four rounded values.
std::vector<float> awkward_values(std::size_t n, std::mt19937& random) {
    // Few distinct levels, signed zeros, infinities and NaNs of both signs.
    const float levels[] = {-std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::infinity(),
                            -2.5f, -0.0f, 0.0f, 1.0f, std::nextafter(1.0f, 2.0f), 3e38f,
                            std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()};
    std::uniform_int_distribution<std::size_t> pick(0, std::size(levels) - 1);
    std::normal_distribution<float> noise(100.0f, 5.0f);
    std::vector<float> values(n);
    for (std::size_t i = 0; i < n; ++i) values[i] = i % 3 == 0 ? levels[pick(random)] : std::round(noise(random));
    return values;
}

TEST(KeyWindowPass, EveryBuildMatchesTheScalarPass) {
    std::mt19937 random(3);
    for (const platform::CpuTarget target :
         {platform::CpuTarget::baseline, platform::CpuTarget::avx2, platform::CpuTarget::avx512}) {
        const KeyWindowKernels* build = key_window_kernels_for(target);
        // A null table skips the target, so a run covers the targets for which the lookup returns
        // kernels.
        if (build == nullptr) continue;
        // Lengths sit on both sides of 8 and 16, the float lanes of an AVX2 and an AVX-512
        // register, so whole vectors, leftovers and the empty input all occur.
        for (const std::size_t n : {0u, 1u, 7u, 8u, 15u, 16u, 17u, 100u, 4096u}) {
            const std::vector<float> values = awkward_values(n, random);
            std::vector<std::int32_t> keys(n);
            for (std::size_t i = 0; i < n; ++i) keys[i] = signed_order_key(values[i]);
            // The first window cuts through the noise. The second starts at the smallest key, so
            // nothing can lie below it, and the third runs up to the largest key. Those two part
            // the signed zeros between them.
            for (const auto& [low, high] : {std::pair{signed_order_key(95.0f), signed_order_key(104.0f)},
                                           std::pair{INT32_MIN, signed_order_key(-0.0f)},
                                           std::pair{signed_order_key(0.0f), INT32_MAX}}) {
                KeyWindowTally expected;
                // The output needs key_window_slack entries beyond n. The resize to the tally's
                // `inside` count then drops whatever lies past the kept keys, so the comparison
                // doesn't depend on it.
                std::vector<std::int32_t> expected_inside(n + key_window_slack);
                tally_key_window(values.data(), n, low, high, expected_inside.data(), expected);
                expected_inside.resize(expected.inside);
                // Each build has two entries, one reading floats and one reading keys made
                // beforehand. Both must agree with the same scalar tally.
                for (const bool from_keys : {false, true}) {
                    std::vector<std::int32_t> inside(n + key_window_slack);
                    const KeyWindowTally tally = from_keys ? build->keys(keys.data(), n, low, high, inside.data())
                                                           : build->floats(values.data(), n, low, high, inside.data());
                    inside.resize(tally.inside);
                    EXPECT_EQ(tally.below, expected.below) << platform::cpu_target_name(target) << " n=" << n;
                    EXPECT_EQ(tally.largest_below, expected.largest_below) << platform::cpu_target_name(target);
                    // Vectors compare element by element, so the kept keys must also come out in
                    // the order in which the scalar pass stores them.
                    EXPECT_EQ(inside, expected_inside) << platform::cpu_target_name(target) << " n=" << n;
                }
            }
        }
    }
}

// Sets of 64 and shorter sets filled up with INT32_MAX, at every rank of their own.
TEST(KeyWindowPass, EveryBuildRanksASmallSetLikeASort) {
    std::mt19937 random(4);
    for (const platform::CpuTarget target :
         {platform::CpuTarget::baseline, platform::CpuTarget::avx2, platform::CpuTarget::avx512}) {
        const KeyWindowKernels* build = key_window_kernels_for(target);
        if (build == nullptr) continue;
        for (const std::size_t n : {1u, 2u, 17u, 63u, 64u}) {
            const std::vector<float> values = awkward_values(n, random);
            // The kernel reads a full set of ranked_set keys. INT32_MAX as padding sorts at or
            // after every real key, so ranks below n are those of the n values alone.
            std::vector<std::int32_t> keys(ranked_set, INT32_MAX);
            for (std::size_t i = 0; i < n; ++i) keys[i] = signed_order_key(values[i]);
            std::vector<std::int32_t> sorted(keys.begin(), keys.begin() + n);
            std::sort(sorted.begin(), sorted.end());
            for (std::size_t r = 0; r < n; ++r) {
                // One call answers two ranks, the lower one first. r = 5 asks for ranks 2 and 5,
                // while r = 0 asks for rank 0 twice.
                const RankedKeys ranks = build->ranked(keys.data(), r / 2, r);
                EXPECT_EQ(ranks.first, sorted[r / 2]) << platform::cpu_target_name(target) << " n=" << n;
                EXPECT_EQ(ranks.second, sorted[r]) << platform::cpu_target_name(target) << " n=" << n;
            }
        }
    }
}

// Also one value repeated, and two alternating, where the sample spans every candidate.
TEST(FloatRankSelect, EveryRankMatchesAFullSort) {
    std::mt19937 random(5);
    std::vector<std::vector<float>> cases;
    for (const std::size_t n : {33u, 64u, 65u, 257u, 1000u}) cases.push_back(awkward_values(n, random));
    cases.push_back(std::vector<float>(500, 7.0f));
    std::vector<float> two(501);
    // Even indices hold 2.0 and odd ones 1.0, which makes 250 ones and 251 twos. At k = 250 the
    // answer is therefore 2.0 with 1.0 just below it.
    for (std::size_t i = 0; i < two.size(); ++i) two[i] = i % 2 ? 1.0f : 2.0f;
    cases.push_back(two);
    for (const std::vector<float>& values : cases) {
        const std::size_t n = values.size();
        std::vector<std::uint32_t> sorted(n);
        // Sorting the unsigned keys rather than the floats gives NaNs and signed zeros fixed
        // places, and lets the results be compared exactly.
        std::transform(values.begin(), values.end(), sorted.begin(), [](float v) { return total_order_key(v); });
        std::sort(sorted.begin(), sorted.end());
        for (std::size_t k = 0; k < n; ++k) {
            const FloatRankKeys ranks = select_float_ranks(values, k);
            ASSERT_EQ(ranks.at, sorted[k]) << "n=" << n << " k=" << k;
            // Rank 0 has no predecessor, so `below` is left unchecked there.
            if (k > 0) {
                ASSERT_EQ(ranks.below, sorted[k - 1]) << "n=" << n << " k=" << k;
            }
        }
    }
}

}  // namespace
}  // namespace vantu::base
