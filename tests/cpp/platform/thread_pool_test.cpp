/*
 * Checks that a parallel loop visits its indices exactly once, that a search stops early on a hit,
 * and that the worker cap can be set and lifted.
 */
#include "platform/threads/thread_pool.hpp"

#include <atomic>
#include <vector>

#include <gtest/gtest.h>

namespace vantu::platform {
namespace {

TEST(ThreadPool, ParallelForCoversEveryIndexOnce) {
    // Covers no work, less than one grain of 64, and counts that 64 does not divide.
    for (std::size_t count : {0u, 1u, 7u, 1000u, 100003u}) {
        std::vector<std::atomic<int>> hits(count);
        parallel_for(count, 64, [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i) hits[i].fetch_add(1);
        });
        for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(hits[i].load(), 1) << count << " " << i;
    }
}

TEST(ThreadPool, ParallelSearchStopsAndReports) {
    std::atomic<std::size_t> calls{0};
    EXPECT_TRUE(parallel_search(1000000, [&](std::size_t i) {
        calls.fetch_add(1);
        return i == 10;
    }));
    // No exact number, as calls may already be under way elsewhere when index 10 matches.
    EXPECT_LT(calls.load(), 1000000u);
    EXPECT_FALSE(parallel_search(100, [](std::size_t) { return false; }));
}

TEST(ThreadPool, WorkerLimitHook) {
    limit_workers_for_tests(1);
    EXPECT_EQ(worker_count(), 1u);
    // Zero lifts the cap again, so later tests get the normal pool.
    limit_workers_for_tests(0);
    EXPECT_GE(worker_count(), 1u);
}

}  // namespace
}  // namespace vantu::platform
