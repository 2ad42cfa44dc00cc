/*
 * Runs write_frames with a sink, a poll and a progress listener that all log into one Record, then
 * compares the log with the exact order expected. Each test runs twice, for a sink that only
 * stores frames and for one that encodes alongside the drawing. Stops, failed pushes and throwing
 * draws are triggered by index, so each run ends at a known point.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "parallax/video/frame_loop.hpp"
#include "platform/threads/thread_pool.hpp"

namespace vantu::parallax {
namespace {

// What the loop did, in order: "s" a poll, "p<i>" frame i pushed, "r<i>" a progress report,
// "f" the finish; how many frames were drawn, and whether every callback stayed on the
// calling thread.
struct Record {
    std::vector<std::string> calls;
    // Atomic because frames may be drawn on several threads at once; the other members are meant
    // for the calling thread only.
    std::atomic<std::size_t> draws = 0;
    bool on_caller = true;
    std::thread::id caller = std::this_thread::get_id();
    void call(char kind, std::size_t index = 0) {
        // Once false it stays false, so a single callback on another thread is enough to fail the
        // check.
        on_caller = on_caller && std::this_thread::get_id() == caller;
        std::string what(1, kind);
        if (kind == 'p' || kind == 'r') what += std::to_string(index);
        calls.push_back(std::move(what));
    }
};

class RecordingSink final : public FrameSink {
public:
    RecordingSink(Record& record, std::size_t failing, bool encodes)
        : record_(record), failing_(failing), encodes_(encodes) {}
    std::expected<SinkStep, VideoError> push(const draw::RgbFrame& frame, base::CancelPoll&) override {
        // Logged before the failure check, so a push that fails still appears in the calls.
        record_.call('p', frame.width);
        if (frame.width == failing_) return std::unexpected(VideoError{VideoError::Message{"full"}});
        return SinkStep::done;
    }
    std::expected<SinkStep, VideoError> finish(base::CancelPoll&) override {
        record_.call('f');
        return SinkStep::done;
    }
    bool encodes_alongside() const override { return encodes_; }

private:
    Record& record_;
    std::size_t failing_;
    bool encodes_;
};

struct Polls final : base::CancelPoll, base::ProgressSink {
    Record& record;
    std::size_t stop_at;
    std::size_t polls = 0;
    Polls(Record& r, std::size_t stop) : record(r), stop_at(stop) {}
    bool should_stop() override {
        record.call('s');
        // Polls count from zero and only the one numbered stop_at says stop: with 2, two polls let
        // the run go on and the third ends it.
        return polls++ == stop_at;
    }
    void report(const base::ProgressEvent& event) override {
        // `done` is the number of frames finished, so the report after "p0" is "r1".
        record.call('r', std::get<base::ProgressEvent::Frame>(event.value).done);
    }
};

// Frames are told apart by their width, the frame index; drawing `throwing` fails. A sink
// that encodes alongside has its frames drawn on several threads at once.
std::expected<WriteOutcome, VideoError> run(Record& record, std::size_t frames, std::size_t stop_at,
                                            std::size_t failing, std::size_t throwing, bool encodes) {
    Polls polls(record, stop_at);
    auto draw = [&](std::uint64_t index, draw::RgbFrame& frame) {
        ++record.draws;
        // Thrown after the draw is counted, possibly on a drawing thread; the loop has to bring it
        // back to the caller.
        if (index == throwing) throw std::bad_alloc();
        frame.width = static_cast<std::uint32_t>(index);
    };
    return write_frames(std::make_unique<RecordingSink>(record, failing, encodes), frames, draw, polls, &polls);
}

// Past every frame index and poll number used here, so the event it stands in for does not happen.
constexpr std::size_t never = 99;

class FrameLoop : public testing::TestWithParam<bool> {};

INSTANTIATE_TEST_SUITE_P(Sinks, FrameLoop, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "encoding" : "storing"; });

TEST_P(FrameLoop, CallbacksKeepTheirOrderOnTheCallingThread) {
    Record record;
    EXPECT_EQ(run(record, 3, never, never, never, GetParam()), WriteOutcome::written);
    EXPECT_EQ(record.calls, (std::vector<std::string>{"s", "p0", "r1", "s", "p1", "r2", "s", "p2", "r3", "f"}));
    EXPECT_TRUE(record.on_caller);
    EXPECT_EQ(record.draws, 3u);
}

TEST_P(FrameLoop, AStopPushesNothingMoreAndDropsTheFramesDrawnAhead) {
    Record record;
    EXPECT_EQ(run(record, 20, 2, never, never, GetParam()), WriteOutcome::stopped);
    // The third poll stops the run before frame 2 is pushed, and there is no "f": a stopped run
    // does not finish its sink.
    EXPECT_EQ(record.calls, (std::vector<std::string>{"s", "p0", "r1", "s", "p1", "r2", "s"}));
    // At most the ring past the last frame taken.
    EXPECT_LE(record.draws, 1 + drawing_ahead(platform::worker_count(), GetParam()).depth);
}

TEST_P(FrameLoop, AFailedPushOrDrawEndsTheRun) {
    Record failed_push;
    const auto outcome = run(failed_push, 5, never, 1, never, GetParam());
    ASSERT_FALSE(outcome);
    // The failed push of frame 1 gets no progress report, and neither another poll nor the finish
    // follows.
    EXPECT_EQ(failed_push.calls, (std::vector<std::string>{"s", "p0", "r1", "s", "p1"}));

    Record failed_draw;
    EXPECT_THROW((void)run(failed_draw, 5, never, never, 2, GetParam()), std::bad_alloc);
    // Frames 0 and 1 are pushed even if frame 2, drawn ahead, has failed already. The exception
    // surfaces only when its turn comes, after the poll for it.
    EXPECT_EQ(failed_draw.calls, (std::vector<std::string>{"s", "p0", "r1", "s", "p1", "r2", "s"}));
}

}  // namespace
}  // namespace vantu::parallax
