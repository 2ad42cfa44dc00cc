/*
 * Checks two limits of a replay, read-ahead and reread workers, against a table of pool and frame
 * sizes. Read-ahead depends on the pool threads alone. The worker count is the number of frames
 * that fit in half the budget, capped at four and raised to a floor that is higher for a large
 * pool.
 */
#include "stacking/replay/replay_concurrency.hpp"

#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

namespace vantu::stacking {
namespace {

constexpr std::uint64_t mebibyte = 1 << 20;
// This is 1024 MiB, so half of it holds two frames of 200 MiB and none of 600.
constexpr std::uint64_t reintegration_budget = 1073741824;

struct Decision {
    std::size_t pool_threads;
    std::uint64_t frame_bytes;
    std::size_t read_ahead;
    std::size_t workers;
};

class ReplayConcurrency : public ::testing::TestWithParam<Decision> {};

TEST_P(ReplayConcurrency, FollowsPoolAndFrameSize) {
    const Decision& d = GetParam();
    EXPECT_EQ(replay_read_ahead_limit(d.pool_threads), d.read_ahead);
    // The function takes samples, not bytes, hence the division by four.
    EXPECT_EQ(reread_worker_count(d.pool_threads, reintegration_budget, d.frame_bytes / 4), d.workers);
}

// The rows with 11 and 12 threads stand on either side of the step at which both read-ahead and
// the floor go from one to two.
INSTANTIATE_TEST_SUITE_P(Table, ReplayConcurrency,
                         ::testing::Values(Decision{8, 200 * mebibyte, 1, 2},   // half the budget holds two
                                           Decision{8, 600 * mebibyte, 1, 1},   // holds none: the floor
                                           Decision{24, 200 * mebibyte, 2, 2},
                                           Decision{24, 600 * mebibyte, 2, 2},  // the floor of a large pool
                                           Decision{8, 4 * mebibyte, 1, 4},     // many fit: capped at four
                                           Decision{1, 0, 1, 4},                // an empty frame counts as one byte
                                           Decision{11, 600 * mebibyte, 1, 1},
                                           Decision{12, 600 * mebibyte, 2, 2},
                                           Decision{128, 600 * mebibyte, 2, 2}));

TEST(ReplayConcurrencyLimits, HugeFramesDoNotOverflow) {
    // This many samples of four bytes do not fit in 64 bits, while the count below comes to 2^64 -
    // 4 bytes and just fits. Both must end at the floor of their pool.
    EXPECT_EQ(reread_worker_count(8, reintegration_budget, std::numeric_limits<std::uint64_t>::max()), 1u);
    EXPECT_EQ(reread_worker_count(24, reintegration_budget, std::numeric_limits<std::uint64_t>::max() / 4), 2u);
}

}  // namespace
}  // namespace vantu::stacking
