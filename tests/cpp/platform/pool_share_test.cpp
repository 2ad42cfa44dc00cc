/*
 * Measures how many bodies of a parallel loop overlap inside a PoolShare and checks that this
 * stays within the share. Also checks that an exception thrown in the loop comes out of run().
 */
#include "platform/threads/pool_share.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "platform/threads/thread_pool.hpp"

namespace vantu::platform {
namespace {

// The most bodies of a parallel loop that ran at once.
std::size_t most_at_once(PoolShare& share) {
    std::atomic<std::size_t> running{0}, most{0};
    share.run([&] {
        parallel_for(64, 1, [&](std::size_t, std::size_t) {
            const std::size_t now = running.fetch_add(1) + 1;
            std::size_t seen = most.load();
            // Raises the maximum without a lock: a failed exchange reloads seen, and the loop ends
            // once another thread has stored as much or more.
            while (seen < now && !most.compare_exchange_weak(seen, now)) {
            }
            // Holds the body open long enough for others to overlap with it.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            running.fetch_sub(1);
        });
    });
    return most.load();
}

TEST(PoolShare, LoopsRunOnAtMostTheShare) {
    if (worker_count() < 3) GTEST_SKIP() << "needs 3 workers";
    PoolShare one(1), two(2);
    // Exact for one, since some body must run; for two, overlap is allowed but not certain.
    EXPECT_EQ(most_at_once(one), 1u);
    EXPECT_LE(most_at_once(two), 2u);
    PoolShare none(0);  // taken as one
    EXPECT_EQ(most_at_once(none), 1u);
}

TEST(PoolShare, ExceptionsReachTheCaller) {
    PoolShare share(2);
    EXPECT_THROW(share.run([] { parallel_for(8, 1, [](std::size_t, std::size_t) { throw std::runtime_error("x"); }); }),
                 std::runtime_error);
}

}  // namespace
}  // namespace vantu::platform
