/*
 * Feeds background samples of replayed frames to a NormalizationRefit and checks the maps it
 * returns. The recorded gain is kept and the offsets are fitted anew for each tile against the
 * reference. NaN samples form no pair: a tile without pairs is filled from the tiles that have
 * some, and a channel without any falls back to the recorded offset. The first fit of a frame is
 * stored under its index, and admitted_frame_normalization() hands that one out later.
 */
#include "stacking/replay/normalization_refit.hpp"
#include "../sample_buffer.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace vantu::stacking {
namespace {

constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// One tile of 128 spans the whole 128 by 64 frame, coarser than the two tiles of the refit. With a
// single tile, the mean of a channel's recorded offsets is simply offset.
AdmittedFrameRecord record_with_gain(float gain, float offset, std::uint64_t channels = 1) {
    AdmittedFrameRecord record;
    NormalizationMap& map = record.registration.normalization;
    map = {.schema_version = 1, .width = 128, .height = 64, .channels = channels, .tile_size = 128, .tiles_x = 1,
           .tiles_y = 1, .gains = std::vector<float>(channels, gain), .offsets = std::vector<float>(channels, offset)};
    return record;
}

class NormalizationRefitTest : public ::testing::Test {
protected:
    // Two tiles side by side, one channel; the reference counts up in odd steps.
    NormalizationRefitTest() : layout_(build_background_sample_layout(128, 64, 1, 64)) {
        for (std::uint64_t i = 0; i < layout_.total_samples(); ++i) reference_.push_back(float(2 * i + 101));
    }
    BackgroundSampleLayout layout_;
    std::vector<float> reference_;
};

TEST_F(NormalizationRefitTest, FitsTileOffsetsWithTheRecordedGainAndFillsTilesWithoutPairs) {
    NormalizationRefit refit(layout_, reference_, 2);
    std::vector<float> frame(reference_.size(), nan);
    // Only the first tile gets samples, made so that 2 * frame + 7 is the reference: 101 becomes
    // 47, and 2 * 47 + 7 = 101. The fit must therefore find 7 and not the recorded 3, and the
    // second tile, all NaN, must borrow it.
    for (std::uint64_t i = layout_.offsets[0]; i < layout_.offsets[1]; ++i) frame[i] = (reference_[i] - 7.0f) / 2.0f;
    const NormalizationMap map = *refit.normalize_replayed_frame(record_with_gain(2.0f, 3.0f), 1, frame);
    EXPECT_EQ((std::pair{map.tiles_x, map.tiles_y}), (std::pair{std::uint64_t{2}, std::uint64_t{1}}));
    EXPECT_EQ(map.gains, (std::vector<float>{2.0f, 2.0f}));
    EXPECT_EQ(map.offsets, (std::vector<float>{7.0f, 7.0f}));
    // fitted once: later samples change nothing
    std::vector<float> other(reference_.size(), 1.0f);
    EXPECT_EQ(refit.normalize_replayed_frame(record_with_gain(2.0f, 3.0f), 1, other)->offsets, map.offsets);
    const LiveStack one_pixel{.reference = *new_stack_image(1, 1, 1, samples_of({0.0f}))};
    // The stack is given no ledger record, so this map can come only from the refit.
    EXPECT_EQ(admitted_frame_normalization(one_pixel, &refit, 1)->offsets, map.offsets);
}

TEST_F(NormalizationRefitTest, AChannelWithoutPairsTakesTheRecordedMeanOffset) {
    NormalizationRefit refit(layout_, reference_, 1);
    const std::vector<float> frame(reference_.size(), nan);
    // No tile has an offset to lend, so both take the recorded 3.
    EXPECT_EQ(refit.normalize_replayed_frame(record_with_gain(2.0f, 3.0f), 0, frame)->offsets,
              (std::vector<float>{3.0f, 3.0f}));
}

TEST_F(NormalizationRefitTest, RefusesSamplesThatDoNotFit) {
    NormalizationRefit refit(layout_, reference_, 1);
    // One sample too few for the layout. The other refused call has the right count, but its
    // record names three channels where the layout has one.
    const std::vector<float> short_list(reference_.size() - 1, 1.0f);
    const std::vector<float> full(reference_.size(), 1.0f);
    const char* text = "background samples do not match the normalization";
    EXPECT_EQ(refit.normalize_replayed_frame(record_with_gain(1.0f, 0.0f), 0, short_list).error().message(), text);
    EXPECT_EQ(refit.normalize_replayed_frame(record_with_gain(1.0f, 0.0f, 3), 0, full).error().message(), text);
    const LiveStack stack{.reference = *new_stack_image(1, 1, 1, samples_of({0.0f}))};
    // Both calls for frame 0 were refused, so neither left a fit behind under its index.
    EXPECT_EQ(admitted_frame_normalization(stack, &refit, 0).error().message(),
              "a frame's normalization was never fitted");
}

}  // namespace
}  // namespace vantu::stacking
