/*
 * Holds pipeline_worker_count to a table of cases, each pairing settings, frame size, pool size
 * and path count with the expected number of workers. One parameterized test body runs once per
 * row, so a new case needs only a new row.
 */
#include <cstdint>
#include <optional>

#include <gtest/gtest.h>

#include "stacking/pipelined/pipelined_push.hpp"

namespace vantu::stacking {
namespace {

struct WorkerCountCase {
    std::optional<std::uint64_t> workers;
    std::uint64_t budget;
    std::size_t frame_samples, pool_threads, paths, expected;
};

class PipelineWorkerCount : public ::testing::TestWithParam<WorkerCountCase> {};

TEST_P(PipelineWorkerCount, FollowsTheRule) {
    const WorkerCountCase& c = GetParam();
    const PipelineSettings settings{.workers = c.workers, .max_in_flight_bytes = c.budget, .normalized_full_scale = {}};
    EXPECT_EQ(pipeline_worker_count(settings, c.frame_samples, c.pool_threads, c.paths), c.expected);
}

constexpr std::uint64_t gib = std::uint64_t(1) << 30;

// Without an explicit count the smallest limit wins, raised to at least 1: 24 M samples on 16
// threads give min(5, 8, 6, 50) = 5, and a pool of one, whose half rounds to 0, still gives 1.
// Frames of zero samples leave the budget out of the minimum.
INSTANTIATE_TEST_SUITE_P(
    Cases, PipelineWorkerCount,
    ::testing::Values(
        // an explicit count ignores the budget and the pool
        WorkerCountCase{0, gib, 12'000'000, 8, 10, 1}, WorkerCountCase{3, 0, 12'000'000, 1, 10, 3},
        WorkerCountCase{100, gib, 12'000'000, 8, 100, 64}, WorkerCountCase{100, gib, 12'000'000, 8, 5, 5},
        // 12 M samples in 1 GiB: 11 frames, then half the pool, then 6
        WorkerCountCase{std::nullopt, gib, 12'000'000, 8, 10, 4},
        WorkerCountCase{std::nullopt, gib, 12'000'000, 32, 10, 6},
        WorkerCountCase{std::nullopt, gib, 12'000'000, 1, 10, 1},
        // 24 M samples: 5 frames
        WorkerCountCase{std::nullopt, gib, 24'000'000, 16, 50, 5},
        WorkerCountCase{std::nullopt, 0, 100, 8, 10, 1}, WorkerCountCase{std::nullopt, gib, 0, 16, 10, 6},
        WorkerCountCase{std::nullopt, gib, 0, 16, 2, 2}));

}  // namespace
}  // namespace vantu::stacking
