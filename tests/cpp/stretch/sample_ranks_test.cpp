// Ranked selection against a full sort in total order, over several histogram chunks, ties,
// signed zeros and ranks that share a bucket.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "base/total_order.hpp"
#include "stretch/sample_ranks.hpp"

namespace vantu::stretch {
namespace {

// The key separates -0.0 from 0.0, which a plain "<" treats as equal. Without it their order after
// the sort would be open and the bit comparison below could fail.
std::vector<float> sorted_in_total_order(std::vector<float> values) {
    std::ranges::sort(values, {}, [](float value) { return base::total_order_key(value); });
    return values;
}

TEST(SampleRanks, AreTheSortedElementsInTotalOrder) {
    std::mt19937 random(5);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    for (const std::size_t count : {1u, 2u, 9u, 4096u, 1000003u}) {
        std::vector<float> values(count);
        for (float& value : values) value = uniform(random);
        // Ties, both zeros and neighbours of one bucket.
        for (std::size_t i = 0; i < count; i += 5) values[i] = 0.25f;
        // The step of 11 makes i alternate between odd and even, so both zeros occur: index 1 gets
        // -0.0, 12 gets 0.0, 23 gets -0.0.
        for (std::size_t i = 1; i < count; i += 11) values[i] = i % 2 ? -0.0f : 0.0f;
        for (std::size_t i = 2; i < count; i += 13) values[i] = std::nextafter(0.25f, 1.0f);
        const std::vector<float> sorted = sorted_in_total_order(values);
        // The ranks are deliberately unsorted and hold a duplicate, the two ends and two adjacent
        // middles. The last entry falls back to 0 when count / 2 + 1 would run past the end, as it
        // does for counts 1 and 2.
        const std::vector<std::size_t> ranks{count / 2, 0, count - 1, count / 2, count / 3, count / 2 + 1 < count ? count / 2 + 1 : 0};
        const std::vector<float> selected = samples_at_ranks(values, ranks);
        ASSERT_EQ(selected.size(), ranks.size());
        // Results must come back in the order the ranks were asked for, with repeated ranks
        // answered each time.
        for (std::size_t j = 0; j < ranks.size(); ++j)
            EXPECT_EQ(std::bit_cast<std::uint32_t>(selected[j]), std::bit_cast<std::uint32_t>(sorted[ranks[j]]))
                << count << " rank " << ranks[j];
    }
}

TEST(SampleRanks, ARankPastTheSamplesIsAnInvariantFailure) {
    const std::vector<float> values{1.0f, 2.0f};
    // Two samples have ranks 0 and 1, so 2 is the first one out of range.
    const std::size_t ranks[] = {2};
    EXPECT_THROW(samples_at_ranks(values, ranks), std::logic_error);
}

}  // namespace
}  // namespace vantu::stretch
