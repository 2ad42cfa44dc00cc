// The refit's frame window and its accumulation: list order whatever finishes first, every
// task started before the first join when the window is deep enough, the first error in list
// order, the pool-worker branch, and finite samples only.
#include "stacking/batch/bands/read_replay_bands_ahead.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "platform/threads/thread_pool.hpp"
#include "stacking/batch/bands/refit_accumulation.hpp"

namespace vantu::stacking {
namespace {

using namespace std::chrono_literals;

struct FakeFrames final : ReplayFrames {
    std::size_t samples = 4;
    std::size_t failing = std::numeric_limits<std::size_t>::max();
    int awaited = 0;
    std::atomic<int> started = 0, warmed = 0;
    std::mutex mutex;
    std::vector<std::size_t> finished;

    void warm_calibration(std::size_t) override { ++warmed; }
    std::vector<std::filesystem::path> source_files(std::size_t) override { return {"/nonexistent/frame.fits"}; }
    std::move_only_function<ReplayedFrame()> frame_task(std::size_t frame) override {
        return [this, frame]() -> ReplayedFrame {
            ++started;
            // Earlier frames take longer, so later tasks finish first; frame 0 first waits (for
            // a bounded time) until `awaited` tasks have started, as a loaded machine starts
            // them late.
            if (frame == 0) {
                const auto give_up = std::chrono::steady_clock::now() + 5s;
                while (started < awaited && std::chrono::steady_clock::now() < give_up)
                    std::this_thread::sleep_for(1ms);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(frame == 0 ? 30 : 1));
            {
                const std::lock_guard lock(mutex);
                finished.push_back(frame);
            }
            if (frame == failing) return std::unexpected(StackError::stacking("frame gone"));
            return base::filled_buffer(samples, static_cast<float>(frame));
        };
    }
};

class FrameWindow : public ::testing::TestWithParam<bool> {
protected:
    template <class Body>
    void run(Body body) {
        if (!GetParam()) return body(nullptr);
        platform::limit_workers_for_tests(4);
        platform::run_in_pool([&] {
            platform::PoolScope scope;
            body(&scope);
        });
        platform::limit_workers_for_tests(0);
    }
};

TEST_P(FrameWindow, ConsumesInListOrderWhenALaterTaskEndsFirst) {
    FakeFrames frames;
    frames.awaited = 3;
    std::vector<float> consumed;
    run([&](platform::PoolScope* pool) {
        auto consume = [&](base::Buffer<float> frame) {
            if (consumed.empty()) {
                EXPECT_EQ(frames.started, 3);  // a window deeper than the list starts all
            }
            consumed.push_back(frame[0]);
        };
        EXPECT_TRUE(read_replay_bands_ahead({0, 2, 1}, 5, frames, pool, consume));
    });
    EXPECT_EQ(consumed, (std::vector<float>{0, 2, 1}));
    EXPECT_EQ(frames.warmed, GetParam() ? 3 : 0);
}

TEST_P(FrameWindow, TheFirstErrorInListOrderEndsIt) {
    FakeFrames frames;
    frames.failing = 1;
    std::vector<float> consumed;
    run([&](platform::PoolScope* pool) {
        auto consume = [&](base::Buffer<float> frame) { consumed.push_back(frame[0]); };
        const auto result = read_replay_bands_ahead({0, 1, 2, 3}, 2, frames, pool, consume);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().display(), "stacking error: frame gone");
    });
    EXPECT_EQ(consumed, (std::vector<float>{0}));
}

TEST_P(FrameWindow, AnEmptyListReadsNothing) {
    FakeFrames frames;
    run([&](platform::PoolScope* pool) {
        auto consume = [](base::Buffer<float>) { ADD_FAILURE() << "a frame was consumed"; };
        EXPECT_TRUE(read_replay_bands_ahead({}, 1, frames, pool, consume));
    });
    EXPECT_EQ(frames.started, 0);
}

INSTANTIATE_TEST_SUITE_P(OnAndOffThePool, FrameWindow, ::testing::Bool());

TEST(RefitAccumulation, OnlyFiniteSamplesAreSummedAndCounted) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    RefitAccumulators whole = new_refit_accumulators(3);
    add_frame_to_refit(whole, std::vector<float>{1.0f, nan, inf});
    add_frame_to_refit(whole, std::vector<float>{2.0f, 5.0f, -inf});
    EXPECT_EQ(whole.sum, (std::vector<float>{3.0f, 5.0f, 0.0f}));
    EXPECT_EQ(whole.count, (std::vector<std::uint32_t>{2, 1, 0}));
    EXPECT_THROW(add_frame_to_refit(whole, std::vector<float>{1.0f}), std::logic_error);

    RefitAccumulators banded = new_refit_accumulators(3);
    // Band samples fill the front of each buffer; the tail (9) lies beyond the band.
    const float frames[3][3] = {{1.0f, nan, 9.0f}, {2.0f, 5.0f, 9.0f}, {inf, -inf, 9.0f}};
    BandBuffers buffers(3, 3);
    for (std::size_t f = 0; f < 3; ++f) std::copy_n(frames[f], 3, buffers[f].begin());
    add_band_to_refit(banded, BandView{1, 1, 2, buffers});
    EXPECT_EQ(banded.sum, (std::vector<float>{0.0f, 3.0f, 5.0f}));
    EXPECT_EQ(banded.count, (std::vector<std::uint32_t>{0, 2, 1}));
}

}  // namespace
}  // namespace vantu::stacking
