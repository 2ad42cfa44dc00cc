// The band pipeline with a recording source: one band ahead, two buffer sets in all, the
// setup once before the first band, the lower frame's error first, a cancel before anything
// is read, and the same run as pool work.
#include "stacking/batch/bands/read_bands_ahead.hpp"

#include <atomic>
#include <mutex>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "platform/threads/thread_pool.hpp"
#include "stacking/batch/bands/integrate_in_bands.hpp"

namespace vantu::stacking {
namespace {

struct RecordingSource final : BandSource {
    BandPlan plan;
    std::set<std::size_t> failing_frames;  // these fail in band 1
    std::mutex mutex;
    std::set<std::size_t> failed;  // the failing frames actually tried
    std::set<const float*> buffers_seen;
    std::size_t furthest_band_read = 0;
    std::size_t reads = 0;

    explicit RecordingSource(BandPlan p) : plan(p) {}

    std::expected<void, StackError> read_rows(std::size_t frame, std::size_t first_row,
                                              std::span<float> samples) override {
        const std::size_t band = first_row / plan.rows_per_band;
        {
            const std::lock_guard lock(mutex);
            buffers_seen.insert(samples.data());
            furthest_band_read = std::max(furthest_band_read, band);
            ++reads;
        }
        if (band == 1 && failing_frames.contains(frame)) {
            const std::lock_guard lock(mutex);
            failed.insert(frame);
            return std::unexpected(StackError::stacking("frame " + std::to_string(frame) + " is unreadable"));
        }
        for (std::size_t k = 0; k < samples.size(); ++k)
            samples[k] = static_cast<float>(frame * 100000 + first_row * plan.samples_per_row() + k);
        return {};
    }
};

struct StopNow final : base::CancelPoll {
    bool should_stop() override { return true; }
};

BandPlan five_bands() { return plan_bands({7, 14, 1}, 4, 2 * 4 * 7 * 4 * 3); }  // 3 rows a band, the last 2

class ReadBandsAhead : public ::testing::TestWithParam<bool> {
protected:
    // Runs `body` on this thread, or as pool work with a pool scope when the parameter says so.
    template <class Body>
    void run(Body body) {
        if (!GetParam()) return body(nullptr);
        platform::run_in_pool([&] {
            platform::PoolScope scope;
            body(&scope);
        });
    }
};

TEST_P(ReadBandsAhead, ReadsOneBandAheadIntoTwoBufferSets) {
    const BandPlan plan = five_bands();
    ASSERT_EQ(plan.band_count, 5u);
    RecordingSource source(plan);
    std::vector<std::size_t> consumed;
    int setups = 0;
    run([&](platform::PoolScope* pool) {
        auto setup = [&] {
            EXPECT_TRUE(consumed.empty());
            ++setups;
        };
        auto consume = [&](const BandView& view) -> std::expected<void, StackError> {
            {
                const std::lock_guard lock(source.mutex);
                EXPECT_LE(source.furthest_band_read, view.band + 1) << view.band;
            }
            EXPECT_EQ(view.length, plan.band_length(view.band));
            for (std::size_t f = 0; f < plan.frames; ++f)
                EXPECT_EQ(view.buffers[f][view.length - 1],
                          static_cast<float>(f * 100000 + view.first_sample + view.length - 1));
            consumed.push_back(view.band);
            return {};
        };
        EXPECT_TRUE(read_bands_ahead(source, plan, nullptr, pool, setup, consume));
    });
    EXPECT_EQ(setups, 1);
    EXPECT_EQ(consumed, (std::vector<std::size_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(source.buffers_seen.size(), 2 * plan.frames);  // sets A and B, nothing after band 1
    EXPECT_EQ(source.reads, plan.band_count * plan.frames);
}

TEST_P(ReadBandsAhead, TheLowerFailingFrameIsReportedAndNoLaterBandIsConsumed) {
    const BandPlan plan = five_bands();
    RecordingSource source(plan);
    source.failing_frames = {3, 1};
    std::vector<std::size_t> consumed;
    run([&](platform::PoolScope* pool) {
        auto consume = [&](const BandView& view) -> std::expected<void, StackError> {
            consumed.push_back(view.band);
            return {};
        };
        auto setup = [] {};
        const auto result = read_bands_ahead(source, plan, nullptr, pool, setup, consume);
        ASSERT_FALSE(result);
        // Whichever failure comes first stops the reads not yet begun; of those tried, the lower frame wins.
        ASSERT_FALSE(source.failed.empty());
        EXPECT_EQ(result.error().display(),
                  "stacking error: frame " + std::to_string(*source.failed.begin()) + " is unreadable");
    });
    EXPECT_EQ(consumed, (std::vector<std::size_t>{0}));
}

TEST_P(ReadBandsAhead, ACancelAlreadyTrueReadsNothingAndCallsNoHook) {
    const BandPlan plan = five_bands();
    RecordingSource source(plan);
    StopNow stop;
    BatchStackOptions options;
    options.cancel = &stop;
    std::atomic<int> hooks = 0;
    run([&](platform::PoolScope*) {
        const auto result = integrate_in_bands(plan.shape, plan.frames, options, source, false,
                                               [&](std::size_t, std::size_t) { ++hooks; });
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().display(), "cancelled by the caller");
    });
    EXPECT_EQ(hooks, 0);
    EXPECT_EQ(source.reads, 0u);
}

TEST_P(ReadBandsAhead, IntegrationIsTheSameOnAndOffThePool) {
    const BandPlan plan = five_bands();
    RecordingSource source(plan);
    std::vector<float> means[2];
    for (int pass = 0; pass < 2; ++pass) {
        auto integrate = [&] {
            auto result = integrate_in_bands(plan.shape, plan.frames, {}, source, true, {});
            ASSERT_TRUE(result);
            means[pass].assign(result->mean.samples().begin(), result->mean.samples().end());
        };
        if (pass == 0) integrate();
        else platform::run_in_pool(integrate);
    }
    EXPECT_EQ(means[0], means[1]);
}

INSTANTIATE_TEST_SUITE_P(OnAndOffThePool, ReadBandsAhead, ::testing::Bool());

}  // namespace
}  // namespace vantu::stacking
