// The band route's drizzle driver: batch and read-ahead sizes, batches in frame order with
// their own codes, reads kept within the batch plus the read-ahead, and the first read error,
// drizzle error or cancellation ending the run; on threads and as pool jobs.
#include "stacking/replay/band_drizzle_driver.hpp"

#include <atomic>
#include <limits>
#include <mutex>

#include <gtest/gtest.h>

#include "platform/threads/thread_pool.hpp"
#include "../sample_buffer.hpp"

namespace vantu::stacking {
namespace {

constexpr std::uint64_t budget = 1ull << 30;
constexpr std::uint64_t mib = 1ull << 20;

TEST(BandDrizzleSizes, FollowTheBudgetFrameSizeAndPool) {
    struct Case {
        std::size_t threads;
        std::uint64_t samples;
        std::size_t batch, read_ahead;
    };
    // The fits below equal half the budget over the frame size at 4 bytes a sample: 512 / 16 MiB =
    // 32, 512 / 200 rounds down to 2 and 512 / 600 to 0, where the batch stays at 1. The last
    // row's byte size overflows 64 bits and must end like any oversized frame.
    const Case cases[] = {
        {8, 4 * mib, 4, 4},            // fit 32
        {8, 128 * mib / 4, 4, 4},      // 128 MiB frames: fit 4
        {8, 200 * mib / 4, 2, 2},      // fit 2
        {24, 200 * mib / 4, 2, 2},
        {8, 600 * mib / 4, 1, 1},      // fit 0
        {24, 600 * mib / 4, 1, 2},     // never below the pool's read-ahead limit
        {8, 0, 4, 4},
        {24, std::numeric_limits<std::uint64_t>::max(), 1, 2},
    };
    for (const Case& c : cases) {
        const BandDrizzleSizes sizes = band_drizzle_sizes(c.threads, budget, c.samples);
        EXPECT_EQ(sizes.batch, c.batch) << c.threads << " threads, " << c.samples << " samples";
        EXPECT_EQ(sizes.read_ahead, c.read_ahead) << c.threads << " threads, " << c.samples << " samples";
    }
}

// Records what the driver asks for and can fail on demand; the default of the largest size_t
// matches no frame. The lock guards the records because reads and batches may run on different
// threads.
struct FakeFrames final : BandDrizzleFrames {
    std::size_t failing_read = std::numeric_limits<std::size_t>::max();
    std::size_t failing_batch = std::numeric_limits<std::size_t>::max();
    std::mutex lock;
    std::vector<std::size_t> started;
    std::vector<std::vector<std::size_t>> batches;
    std::size_t drizzled = 0, most_ahead = 0;
    std::atomic<int> warmed = 0;

    void warm_calibration(std::size_t) override { ++warmed; }
    std::vector<std::filesystem::path> source_files(std::size_t) override { return {"/nonexistent/frame.fits"}; }
    std::move_only_function<std::expected<SourceFrame, StackError>()> read_task(std::size_t frame) override {
        {
            const std::lock_guard guard(lock);
            started.push_back(frame);
            // Counts a frame from the moment its task is requested, not when the task runs, and
            // releases it only after its batch is drizzled. The peak therefore covers the current
            // batch as well as the read-ahead.
            most_ahead = std::max(most_ahead, started.size() - drizzled);
        }
        return [this, frame]() -> std::expected<SourceFrame, StackError> {
            // The failure sits inside the returned task, so it surfaces when the read runs and not
            // when it is requested. A good read yields one pixel holding the frame number, by
            // which drizzle_batch recognizes the frame.
            if (frame == failing_read) return std::unexpected(StackError::stacking("frame gone"));
            return SourceFrame{*new_stack_image(1, 1, 1, samples_of({static_cast<float>(frame)})), {}, {}, {}, {}, {}};
        };
    }
    std::expected<void, StackError> drizzle_batch(DrizzleAccumulator& accumulator, std::size_t first,
                                                  std::vector<SourceFrame> frames,
                                                  std::vector<SampleOutcomeCodes> codes) override {
        std::vector<std::size_t> batch;
        for (std::size_t k = 0; k < frames.size(); ++k) {
            EXPECT_EQ(frames[k].image.samples()[0], static_cast<float>(first + k));
            EXPECT_EQ(codes[k].count(), first + k + 1);  // each frame's own plane
            batch.push_back(first + k);
        }
        const std::lock_guard guard(lock);
        // The failing batch returns before anything is recorded, so batches and flux reflect
        // successful batches only. Flux grows by one per frame, which makes it a frame count.
        if (first == failing_batch) return std::unexpected(StackError::stacking("drizzle frame does not match"));
        accumulator.flux[0] += static_cast<float>(frames.size());
        drizzled += frames.size();
        batches.push_back(std::move(batch));
        return {};
    }
};

struct Cancel final : base::CancelPoll {
    std::size_t polls = 0, stop_at = std::numeric_limits<std::size_t>::max();
    // The counter is compared before it is incremented, so stop_at = 1 lets the first poll pass (0
    // >= 1 is false) and stops at the second.
    bool should_stop() override { return polls++ >= stop_at; }
};

class BandDrizzleRuns : public ::testing::TestWithParam<bool> {
protected:
    // Runs the driver without a pool for false and inside a pool job with a PoolScope for true, so
    // each test covers both routes with the same expectations.
    std::expected<void, StackError> run(std::size_t frame_count, BandDrizzleSizes sizes) {
        codes_.clear();
        // Plane i gets i + 1 codes, so its length alone tells which frame it belongs to;
        // drizzle_batch checks this.
        for (std::size_t i = 0; i < frame_count; ++i) codes_.emplace_back(i + 1);
        std::expected<void, StackError> outcome;
        if (!GetParam()) {
            outcome = drizzle_kept_frames(frame_count, sizes, frames_, codes_, accumulator_, nullptr, &cancel_);
        } else {
            platform::limit_workers_for_tests(4);
            platform::run_in_pool([&] {
                platform::PoolScope pool;
                outcome = drizzle_kept_frames(frame_count, sizes, frames_, codes_, accumulator_, &pool, &cancel_);
            });
            platform::limit_workers_for_tests(0);
        }
        // With no frames nothing is warmed even on the pool, so the check would fail there for an
        // empty run.
        if (frame_count > 0) {
            EXPECT_EQ(frames_.warmed.load() > 0, GetParam());  // only pool reads warm ahead
        }
        return outcome;
    }

    FakeFrames frames_;
    Cancel cancel_;
    std::vector<SampleOutcomeCodes> codes_;
    DrizzleAccumulator accumulator_ = *new_drizzle_accumulator(1, 1, 1, {});
};

TEST_P(BandDrizzleRuns, DrizzlesEveryFrameInBatchesWithTheReadsBounded) {
    ASSERT_TRUE(run(10, {4, 2}));
    const std::vector<std::vector<std::size_t>> expected = {{0, 1, 2, 3}, {4, 5, 6, 7}, {8, 9}};
    EXPECT_EQ(frames_.batches, expected);
    std::vector<std::size_t> order(10);
    for (std::size_t i = 0; i < 10; ++i) order[i] = i;
    // The requests must come in frame order on the pool too, even if the reads themselves finish
    // out of order.
    EXPECT_EQ(frames_.started, order);
    EXPECT_LE(frames_.most_ahead, 6u);  // Z + A source frames at most
    EXPECT_EQ(accumulator_.flux[0], 10.0f);
    for (const SampleOutcomeCodes& plane : codes_) EXPECT_EQ(plane.count(), 0u);  // moved out
}

TEST_P(BandDrizzleRuns, TheFirstReadErrorEndsTheRun) {
    // Frame 5 belongs to the third batch, {4, 5}, so frame 4 is never drizzled although its own
    // read works. At most 4 drizzled frames + a batch of 2 + 1 ahead = 7 reads can have been
    // requested.
    frames_.failing_read = 5;
    const auto outcome = run(10, {2, 1});
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().display(), "stacking error: frame gone");
    const std::vector<std::vector<std::size_t>> expected = {{0, 1}, {2, 3}};
    EXPECT_EQ(frames_.batches, expected);
    EXPECT_LE(frames_.started.size(), 7u);
}

TEST_P(BandDrizzleRuns, ADrizzleErrorEndsTheRun) {
    // The value is the first frame of a batch, not a batch number: with batches of three, 3
    // selects the second one, and only {0, 1, 2} is recorded.
    frames_.failing_batch = 3;
    const auto outcome = run(7, {3, 4});
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().display(), "stacking error: drizzle frame does not match");
    EXPECT_EQ(frames_.batches.size(), 1u);
}

TEST_P(BandDrizzleRuns, CancellationStopsBeforeABatch) {
    // The second poll cancels. Exactly one finished batch shows that the driver polls once for
    // each batch, before drizzling it.
    cancel_.stop_at = 1;
    const auto outcome = run(6, {2, 1});
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().display(), "cancelled by the caller");
    EXPECT_EQ(frames_.batches.size(), 1u);
}

TEST_P(BandDrizzleRuns, NoFramesNoReads) {
    ASSERT_TRUE(run(0, {4, 4}));
    EXPECT_TRUE(frames_.started.empty());
}

INSTANTIATE_TEST_SUITE_P(OnThreadsAndOnThePool, BandDrizzleRuns, ::testing::Bool());

}  // namespace
}  // namespace vantu::stacking
