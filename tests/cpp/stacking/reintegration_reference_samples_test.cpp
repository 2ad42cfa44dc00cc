// The reintegration reference samples against a fake stack: ranking, the stored-samples path,
// the two re-read paths and the refusals.
#include "stacking/normalization/reintegration_reference_samples.hpp"

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vantu::stacking {
namespace {

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
// The height is deliberately not a multiple of the tile, so the lower tiles have 2 rows instead of
// 4 and the layout runs differ in length.
constexpr std::size_t width = 8, height = 6, channels = 1, tile = 4;

// One frame with the switches that steer the path taken. Empty weights make the ranking fall back
// to the gain. samples_missing is independent of retention, so a frame can claim kept samples and
// still fail to deliver them.
struct FakeFrame {
    std::vector<float> weights;
    NormalizationMap map;
    FrameRetention retention = FrameRetention::samples_kept;
    std::vector<float> registered;  // width × height × channels, not normalized
    bool samples_missing = false;
    bool source_changed = false;
};

// Builds a map with a single tile. The tile size is the larger image side, 8, so that one tile
// also covers the 6 rows, and its gain and offset apply to the whole frame.
NormalizationMap global_map(float gain, float offset) {
    NormalizationMap map;
    map.width = width;
    map.height = height;
    map.channels = channels;
    map.tile_size = width;
    map.tiles_x = map.tiles_y = 1;
    map.gains = {gain};
    map.offsets = {offset};
    return map;
}

// Tiles of 4 × 4, every pixel a sample: the layout runs hold the tile's pixels row by row.
class FakeStack final : public ReferenceSampleSources {
public:
    std::vector<FakeFrame> frames;
    bool store = true;
    bool photosites = false;
    // The three records are mutable because the interface's read methods are const. An empty
    // reader after a call proves that no bands were read.
    mutable std::string reader;  // "replay" or "retained" after a re-read
    mutable std::size_t band_rows = 0;
    mutable std::size_t threads = 0;

    std::size_t frame_count() const override { return frames.size(); }
    std::span<const float> integration_weights(std::size_t f) const override { return frames[f].weights; }
    const NormalizationMap& normalization(std::size_t f) const override { return frames[f].map; }
    std::size_t reference_width() const override { return width; }
    std::size_t reference_height() const override { return height; }
    std::size_t reference_channels() const override { return channels; }
    bool integrates_photosites() const override { return photosites; }
    std::size_t layout_channels() const override { return channels; }
    std::span<const std::uint64_t> layout_offsets() const override { return offsets_; }
    std::expected<std::vector<float>, StackError> gather_background_samples(const StackImage& image) const override {
        return gather(image.samples());
    }
    bool has_store() const override { return store; }
    FrameRetention retention(std::size_t f) const override { return frames[f].retention; }
    // Returns the samples raw, in layout order; applying gain and offset is left to the code under
    // test. An empty optional stands for samples that cannot be read, which is distinct from an
    // error.
    std::optional<std::vector<float>> read_stored_samples(std::size_t f) const override {
        if (frames[f].samples_missing) return std::nullopt;
        return gather(frames[f].registered);
    }
    std::expected<void, StackError> check_source_unchanged(std::size_t f) const override {
        if (frames[f].source_changed)
            return std::unexpected(StackError::stacking("frame-" + std::to_string(f) +
                                                        ".fits changed since it was stacked; rebuild the stack"));
        return {};
    }
    std::expected<void, StackError> read_replayed_bands(std::span<const std::size_t> selected, std::size_t reader_threads,
                                                        RegisteredBandSink sink) const override {
        reader = "replay";
        threads = reader_threads;
        // Four rows per band split the 6 rows into bands of 4 and 2, so the sink also has to cope
        // with a short last band.
        return read(selected, 4, sink);
    }
    std::expected<void, StackError> read_retained_bands(std::span<const std::size_t> selected, std::size_t rows_per_band,
                                                        RegisteredBandSink sink) const override {
        reader = "retained";
        band_rows = rows_per_band;
        return read(selected, rows_per_band, sink);
    }

    // Samples of an image in layout order.
    std::vector<float> gather(std::span<const float> image) const {
        // Visits tile by tile, then row by row inside a tile. Pixel (4, 0) is thus sample 16, the
        // start of the second tile, and pixel (0, 4) is sample 32. The row bound is clipped to the
        // height for the lower tiles.
        std::vector<float> out;
        for (std::size_t ty = 0; ty < height; ty += tile)
            for (std::size_t tx = 0; tx < width; tx += tile)
                for (std::size_t y = ty; y < std::min(ty + tile, height); ++y)
                    for (std::size_t x = tx; x < tx + tile; ++x) out.push_back(image[y * width + x]);
        return out;
    }

private:
    // Feeds the rows to the sink in ascending bands and stops at the first error the sink returns.
    // The row count is the loop step, so it must be at least 1.
    std::expected<void, StackError> read(std::span<const std::size_t> selected, std::size_t rows,
                                         RegisteredBandSink sink) const {
        for (std::size_t first = 0; first < height; first += rows) {
            const std::size_t count = std::min(rows, height - first);
            // The sink gets writable spans, so each band is copied first. Whatever the sink does
            // to its samples, the registered frames stay intact for expected_means to use
            // afterwards.
            std::vector<std::vector<float>> copies;
            std::vector<std::span<float>> spans;
            for (const std::size_t f : selected)
                copies.emplace_back(frames[f].registered.begin() + first * width,
                                    frames[f].registered.begin() + (first + count) * width);
            for (auto& copy : copies) spans.emplace_back(copy);
            if (auto added = sink(RegisteredBand{first, count, spans}); !added) return added;
        }
        return {};
    }

    // Start of each tile's run plus the end: two tiles of 16 samples, then two of 4 × 2 = 8, 48 in
    // all. These must agree with the order and lengths that gather produces.
    std::vector<std::uint64_t> offsets_{0, 16, 32, 40, 48};
};

// The samples form a ramp, level + index, so each position has its own value and a sample that
// lands in the wrong place changes the result. With level 100, pixel 9 holds 109.
FakeFrame frame(float level, float gain, float offset, std::vector<float> weights = {}) {
    FakeFrame f;
    f.weights = std::move(weights);
    f.map = global_map(gain, offset);
    for (std::size_t i = 0; i < width * height; ++i) f.registered.push_back(level + float(i));
    return f;
}

// The expected reference: normalized finite samples averaged per position, in layout order.
std::vector<float> expected_means(const FakeStack& stack, std::span<const std::size_t> frames) {
    std::vector<float> means(width * height);
    for (std::size_t i = 0; i < means.size(); ++i) {
        // Sums in the order of the given frames, because float addition depends on order and the
        // comparison is exact. Callers therefore pass the ranked order.
        float sum = 0.0f;
        int count = 0;
        for (const std::size_t f : frames) {
            const float v = stack.frames[f].registered[i];
            if (!std::isfinite(v)) continue;
            // The fused multiply-add rounds once, where a separate product and sum could round
            // twice and differ in the last bit. Only the first gain and offset are used, so the
            // maps must be global ones.
            sum += std::fma(v, stack.frames[f].map.gains[0], stack.frames[f].map.offsets[0]);
            ++count;
        }
        means[i] = count == 0 ? nan : sum / float(count);
    }
    return stack.gather(means);
}

// Compares finite values exactly and treats NaN apart, since NaN never equals itself. The size
// check comes first so that the loop cannot index past the shorter vector.
void expect_same(const std::vector<float>& got, const std::vector<float>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        if (std::isnan(want[i]))
            EXPECT_TRUE(std::isnan(got[i])) << i;
        else
            EXPECT_EQ(got[i], want[i]) << i;
    }
}

TEST(ReintegrationReferenceSamples, RanksByWeightOrInverseGainKeepingLedgerOrderOnTies) {
    FakeStack stack;
    // Weights repeat 0 to 6 over 25 frames. Weights 6, 5 and 4 have three frames each, 3 and 2
    // have four each, which makes 17 and leaves three places for weight 1.
    for (int i = 0; i < 25; ++i) stack.frames.push_back(frame(0, 1, 0, {float(i % 7), float(i % 7)}));
    const auto ranked = rank_reference_frames(stack);
    ASSERT_EQ(ranked.size(), 20u);
    EXPECT_EQ(ranked[0], 6u);   // weight 6: frames 6, 13, 20
    EXPECT_EQ(ranked[1], 13u);
    EXPECT_EQ(ranked[2], 20u);
    EXPECT_EQ(ranked[3], 5u);
    EXPECT_EQ(ranked.back(), 15u);  // of the weight-1 frames 1, 8, 15, 22 the first three fill the 20
    FakeStack unweighted;
    // Without weights the inverse gains 0.5, 2 and 1 decide, which ranks the frames 1, 2, 0.
    for (const float gain : {2.0f, 0.5f, 1.0f}) unweighted.frames.push_back(frame(0, gain, 0));
    EXPECT_EQ(rank_reference_frames(unweighted), (std::vector<std::size_t>{1, 2, 0}));
}

TEST(ReintegrationReferenceSamples, StoredSamplesAreNormalizedAndAveraged) {
    FakeStack stack;
    stack.frames = {frame(100, 1.5f, -20, {1.0f}), frame(200, 0.75f, 30, {2.0f}), frame(50, 1.0f, 0, {3.0f})};
    for (auto& f : stack.frames) f.registered[5] = nan;  // no frame: NaN
    // An infinite sample is skipped like a NaN. Pixel 9 averages the other two frames: 59 × 1.5 +
    // 2 = 90.5 and 109 × 1.5 - 20 = 143.5 give 117.
    stack.frames[1].registered[9] = INFINITY;
    // A tiled map reduces to its tile means.
    NormalizationMap tiled = global_map(0, 0);
    tiled.tile_size = 4;
    tiled.tiles_x = 2;
    tiled.tiles_y = 2;
    // The mean gain is (1 + 1.5 + 2 + 1.5) / 4 = 1.5 and the mean offset (-4 + 4 + 0 + 8) / 4 = 2,
    // the values of the global map swapped in below for the expectation.
    tiled.gains = {1.0f, 1.5f, 2.0f, 1.5f};
    tiled.offsets = {-4.0f, 4.0f, 0.0f, 8.0f};
    stack.frames[2].map = tiled;
    const auto samples = reintegration_reference_samples(stack, 1 << 20);
    ASSERT_TRUE(samples.has_value());
    EXPECT_EQ(stack.reader, "");
    stack.frames[2].map = global_map(1.5f, 2.0f);
    expect_same(*samples, expected_means(stack, std::vector<std::size_t>{2, 1, 0}));
}

TEST(ReintegrationReferenceSamples, StoredSamplesRefusals) {
    FakeStack stack;
    stack.frames = {frame(100, 1, 0), frame(100, 1, 0)};
    stack.frames[1].source_changed = true;
    auto refused = reintegration_reference_samples(stack, 1 << 20);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().display(), "stacking error: frame-1.fits changed since it was stacked; rebuild the stack");

    stack.frames[1].source_changed = false;
    // The map now has three channels against the stack's one. Gains and offsets grow with it, so
    // the map is consistent in itself and only its match with the samples fails.
    stack.frames[0].map.channels = 3;
    stack.frames[0].map.gains.assign(3, 1.0f);
    stack.frames[0].map.offsets.assign(3, 0.0f);
    refused = reintegration_reference_samples(stack, 1 << 20);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().display(), "normalization failed: background samples do not match the normalization");
}

TEST(ReintegrationReferenceSamples, MissingStoredSamplesRereadTheRetainedCopies) {
    FakeStack stack;
    stack.frames = {frame(10, 2, 1), frame(20, 1, 3), frame(30, 0.5f, -2)};
    // Two different reasons rule out the stored samples: frame 1 cannot deliver its own, and frame
    // 2 kept only a copy. All three frames still count as having copies, so the retained reader
    // serves them.
    stack.frames[1].samples_missing = true;
    stack.frames[2].retention = FrameRetention::copy_only;
    // The last pixel is averaged over the two frames left: 67 + 3 = 70 and 77 × 0.5 - 2 = 36.5
    // give 53.25.
    stack.frames[0].registered[47] = nan;
    auto samples = reintegration_reference_samples(stack, 1 << 20);
    ASSERT_TRUE(samples.has_value());
    EXPECT_EQ(stack.reader, "retained");
    // All three frames take 3 × 48 × 4 = 576 bytes, far below the budget, so one band spans the
    // full height.
    EXPECT_EQ(stack.band_rows, height);
    expect_same(*samples, expected_means(stack, rank_reference_frames(stack)));
    // A budget too small for one row of all frames reads row by row.
    ASSERT_TRUE(reintegration_reference_samples(stack, 100).has_value());
    EXPECT_EQ(stack.band_rows, 1u);
    // The retained-copy path checks the sources first.
    stack.frames[2].source_changed = true;
    EXPECT_FALSE(reintegration_reference_samples(stack, 1 << 20).has_value());
}

TEST(ReintegrationReferenceSamples, ReplayWithoutUsableCopies) {
    // Runs one scenario in which the stored samples are already ruled out by frame 0 and the given
    // change makes the retained copies unusable too, leaving replay as the source.
    const auto replayed = [](auto change) {
        FakeStack stack;
        stack.frames = {frame(10, 2, 1), frame(20, 1, 3)};
        stack.frames[0].retention = FrameRetention::copy_only;
        change(stack);
        const auto samples = reintegration_reference_samples(stack, 1 << 20);
        EXPECT_TRUE(samples.has_value());
        EXPECT_EQ(stack.reader, "replay");
        EXPECT_GE(stack.threads, 1u);
        // EXPECT_TRUE lets the test go on after a failure, so the result is tested again before it
        // is dereferenced.
        if (samples) expect_same(*samples, expected_means(stack, rank_reference_frames(stack)));
    };
    replayed([](FakeStack& s) { s.store = false; });
    replayed([](FakeStack& s) { s.photosites = true; });
    // One frame without a copy is enough to send the whole set to replay, although frame 0 still
    // has its copy.
    replayed([](FakeStack& s) { s.frames[1].retention = FrameRetention::not_retained; });
}

}  // namespace
}  // namespace vantu::stacking
