// The pass reader: plan order, reads started ahead up to the limit, an entry asked out of
// order read on the caller, shape checks, errors and cancellation, on and off the pool.
#include "stacking/replay/pass_frame_reader.hpp"

#include <atomic>
#include <limits>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "platform/threads/thread_pool.hpp"

namespace vantu::stacking {
namespace {

// With three passes this makes a plan of nine entries.
constexpr std::size_t frame_count = 3;

struct FakeFrames final : PassFrames {
    // The largest index is one that no frame reaches, so neither fault occurs unless a test names
    // a frame.
    std::size_t wrong_width_frame = std::numeric_limits<std::size_t>::max();
    std::size_t failing_frame = std::numeric_limits<std::size_t>::max();
    // Atomic because frame tasks may run on pool threads while the test is reading.
    std::atomic<int> started = 0, warmed = 0;

    void warm_calibration(std::size_t) override { ++warmed; }
    // No such file has to exist: the frames are built in memory, and reads succeed all the same.
    std::vector<std::filesystem::path> source_files(const PassPlanEntry&) override {
        return {"/nonexistent/frame.fits"};
    }
    std::move_only_function<PassFrame()> frame_task(const PassPlanEntry& entry) override {
        // Captures the entry by value, since the task may run after the caller's entry is gone,
        // but the frames by pointer, so they must outlive the reader. started is counted when the
        // task runs, not when it is made.
        return [this, entry]() -> PassFrame {
            ++started;
            if (entry.frame == failing_frame) return std::unexpected(StackError::stacking("frame gone"));
            const std::size_t width = entry.frame == wrong_width_frame ? 3 : 2;
            // Each pixel names its entry: pass 1, frame 2 gives 100 * 1 + 2 = 102.
            return new_stack_image(width, 1, 1, base::filled_buffer(width, 100.0f * entry.pass + entry.frame));
        };
    }
};

// The reader holds a pointer to this, so a test can set stop between two reads.
struct Cancel final : base::CancelPoll {
    bool stop = false;
    bool should_stop() override { return stop; }
};

class PassFrameReading : public ::testing::TestWithParam<std::tuple<bool, std::size_t>> {
protected:
    template <class Body>
    void run(Body body) {
        platform::ThreadScope threads;
        const auto [on_pool, read_ahead] = GetParam();
        // The reader lives only inside this lambda. It is gone before the pool scope it points to
        // ends and before threads.close() is called.
        const auto make = [&](platform::PoolScope* pool) {
            PassFrameReader reader(build_pass_plan(frame_count), read_ahead, frame_count, frames_, pool, threads,
                                   &cancel_);
            body(reader);
        };
        if (!on_pool) {
            make(nullptr);
        } else {
            platform::limit_workers_for_tests(4);
            platform::run_in_pool([&] {
                platform::PoolScope scope;
                make(&scope);
            });
            platform::limit_workers_for_tests(0);
        }
        threads.close();
        // Calibration is warmed ahead only for reads that run as pool jobs.
        EXPECT_EQ(frames_.warmed.load() > 0, on_pool);
    }

    FakeFrames frames_;
    Cancel cancel_;
};

TEST(PassPlan, IsPassMajorInLedgerOrder) {
    const auto plan = build_pass_plan(2);
    // Entries are {pass, frame}: every frame of one pass comes before the next pass begins, so two
    // frames give six entries.
    const std::vector<PassPlanEntry> expected = {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}, {2, 1}};
    EXPECT_EQ(plan, expected);
    EXPECT_TRUE(build_pass_plan(0).empty());
}

TEST_P(PassFrameReading, ReadsEveryEntryInPlanOrder) {
    run([&](PassFrameReader& reader) {
        const BatchShape shape{2, 1, 1};
        for (const PassPlanEntry& entry : build_pass_plan(frame_count)) {
            const auto samples = reader.read_frame(entry.pass, entry.frame, shape);
            ASSERT_TRUE(samples);
            EXPECT_EQ(std::vector<float>(samples->begin(), samples->end()),
                      std::vector<float>(2, 100.0f * entry.pass + entry.frame));
        }
    });
    // Counted after run() has ended, when no read is still under way. A frame read ahead, dropped
    // and read again would push the count above nine.
    EXPECT_EQ(frames_.started.load(), int(3 * frame_count)) << "every entry is read once";
}

TEST_P(PassFrameReading, AnEntryOutOfOrderIsReadOnTheCaller) {
    run([&](PassFrameReader& reader) {
        // This is the sixth entry of the plan, beyond a read-ahead of one or two, so no task for
        // it can be waiting. With nullopt there is no shape to compare with.
        const auto frame = reader.read({1, 2}, std::nullopt);
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->samples()[0], 102.0f);
    });
}

TEST_P(PassFrameReading, ShapesErrorsAndCancellation) {
    // Set before the reader exists, since it may start these frames ahead of being asked.
    frames_.wrong_width_frame = 1;
    frames_.failing_frame = 2;
    run([&](PassFrameReader& reader) {
        const auto first = reader.read({0, 0}, std::nullopt);
        ASSERT_TRUE(first);
        const BatchShape shape{first->width(), first->height(), first->channels()};
        // Frame 1 is three pixels wide against the two of frame 0. Its refusal does not end the
        // reading: the next entry still reports its own error.
        const auto wrong = reader.read({0, 1}, shape);
        ASSERT_FALSE(wrong);
        EXPECT_EQ(wrong.error().message(), "batch frames must share a valid registered image shape");
        const auto failed = reader.read({0, 2}, shape);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().message(), "frame gone");
        // Entry {1, 0} would read well, and may already have been started, so the refusal comes
        // from the poll alone.
        cancel_.stop = true;
        const auto cancelled = reader.read({1, 0}, shape);
        ASSERT_FALSE(cancelled);
        EXPECT_EQ(cancelled.error().kind(), StackError::Kind::Cancelled);
    });
}

// Four runs: with and without the pool, each with a read-ahead of one and of two.
INSTANTIATE_TEST_SUITE_P(PoolAndReadAhead, PassFrameReading,
                         ::testing::Combine(::testing::Bool(), ::testing::Values(std::size_t{1}, std::size_t{2})));

}  // namespace
}  // namespace vantu::stacking
