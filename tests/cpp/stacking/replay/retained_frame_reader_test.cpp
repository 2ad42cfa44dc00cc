/*
 * Keeps one small frame in a scratch store and reads it back in two ways: whole, and in bands of
 * rows that are normalized on the way. Both refuse a file whose header or size does not fit. The
 * whole-frame reader then returns nothing, while the band source returns an error that names the
 * frame, counted from one. The damage is done to the real files, by cutting a byte or rewriting
 * the header.
 */
#include "stacking/replay/retained_frame_reader.hpp"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../scratch_test_directory.hpp"
#include "stacking/replay/retained_band_source.hpp"
#include "../sample_buffer.hpp"

namespace vantu::stacking {
namespace {

// A row holds 5 * 3 = 15 samples and the frame 60; the offsets into pixels_ below are built from
// these.
constexpr std::size_t width = 5, height = 4, channels = 3;

class RetainedFrameReading : public ScratchTestDirectory {
protected:
    void SetUp() override {
        ScratchTestDirectory::SetUp();
        store_ = std::move(*make_reintegration_scratch_dir(directory_, 2, build_background_sample_layout(width, height,
                                                                                                      channels, 2)));
        pixels_.resize(width * height * channels);
        // Sample i holds i + 1, so a row read from the wrong place shows in its values. The two
        // special values that follow both lie in row 0.
        std::iota(pixels_.begin(), pixels_.end(), 1.0f);
        pixels_[7] = -0.0f;
        pixels_[8] = std::numeric_limits<float>::quiet_NaN();
        // The sample count comes from the store's layout, so the store has to be made first.
        background_ = std::vector<float>(store_->sample_layout()->total_samples(), 2.5f);
        // Only position 0 is written. Position 1 stays without files for the tests of missing
        // frames.
        store_->retain_admitted_frame(0, *new_stack_image(width, height, channels, samples_of(pixels_)), background_,
                                      false);
    }
    void TearDown() override {
        // The store goes before the directory that holds its files.
        store_.reset();
        ScratchTestDirectory::TearDown();
    }

    // Leaves the header intact but the file one byte shorter than the header calls for.
    void cut_last_byte(const std::filesystem::path& path) {
        std::filesystem::resize_file(path, std::filesystem::file_size(path) - 1);
    }

    std::unique_ptr<RetainedFrameStore> store_;
    std::vector<float> pixels_;
    std::vector<float> background_;
};

TEST_F(RetainedFrameReading, WholeFrameComesBackWithZeroesMadePositive) {
    // Starts with three samples of another value, so the reader has to bring the buffer to the 60
    // of the frame.
    base::Buffer<float> buffer = base::filled_buffer(3, 9.0f);
    const auto image = read_retained_frame(store_->frame_path(0), buffer);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width(), width);
    EXPECT_EQ(image->channels(), channels);
    const auto samples = image->samples();
    // The sign bit is tested since the two zeroes compare equal.
    EXPECT_FALSE(std::signbit(samples[7]));
    EXPECT_TRUE(std::isnan(samples[8]));
    EXPECT_EQ(samples[20], pixels_[20]);
    EXPECT_EQ(read_retained_samples(*store_, 0), background_);
}

TEST_F(RetainedFrameReading, DamagedFilesGiveNothing) {
    base::Buffer<float> buffer = samples_of({4.0f});
    EXPECT_FALSE(read_retained_frame(store_->frame_path(1), buffer));  // never written
    EXPECT_FALSE(read_retained_samples(*store_, 1));
    cut_last_byte(store_->frame_path(0));
    cut_last_byte(store_->samples_path(0));
    EXPECT_FALSE(read_retained_frame(store_->frame_path(0), buffer));
    EXPECT_EQ(std::vector<float>(buffer.begin(), buffer.end()), std::vector<float>{4.0f})
        << "a refused frame leaves the buffer alone";
    EXPECT_FALSE(read_retained_samples(*store_, 0));
}

TEST_F(RetainedFrameReading, AHeaderNamingAnotherWidthIsRefused) {
    // Opened for both reading and writing so that the file is not emptied; only the bytes written
    // below change.
    std::fstream file(store_->frame_path(0), std::ios::in | std::ios::out | std::ios::binary);
    const std::uint64_t other = width + 1;
    // The width is the first header word. With 6 in place of 5 the header calls for 24 + 6 * 4 * 3
    // * 4 = 312 bytes, while the file has 264.
    file.write(reinterpret_cast<const char*>(&other), 8);
    file.close();
    base::Buffer<float> buffer;
    EXPECT_FALSE(read_retained_frame(store_->frame_path(0), buffer));
    // The source is built without complaint over the damaged file; the mismatch comes out of
    // read_rows().
    RetainedBandSource source(*store_, {width, height, channels}, {0}, {identity_normalization_map(
                                                                           *new_stack_image(width, height, channels,
                                                                                            samples_of(pixels_)))});
    std::vector<float> rows(width * channels);
    const auto read = source.read_rows(0, 0, rows);
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().message().find("it does not match the stack's shape"), std::string::npos);
}

// A global map of one gain and offset for every channel.
NormalizationMap gain_map(float gain, float offset) {
    NormalizationMap map = identity_normalization_map(
        *new_stack_image(width, height, channels, base::filled_buffer(width * height * channels, 0.0f)));
    // One value per channel is enough because the identity map has a single tile.
    map.gains.assign(channels, gain);
    map.offsets.assign(channels, offset);
    return map;
}

TEST_F(RetainedFrameReading, BandRowsAreNormalizedAsTheyArrive) {
    RetainedBandSource source(*store_, {width, height, channels}, {0}, {gain_map(2.0f, 1.0f)});
    std::vector<float> rows(2 * width * channels);
    // The arguments are the position and the first row; the number of rows follows from the size
    // of the span. 30 samples are two rows, here rows 1 and 2.
    ASSERT_TRUE(source.read_rows(0, 1, rows));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const float kept = pixels_[width * channels + i];
        if (std::isnan(kept)) continue;
        // For i = 0 the kept sample is pixels_[15] = 16, so 2 * 16 + 1 = 33 is expected.
        EXPECT_FLOAT_EQ(rows[i], 2.0f * (kept == 0.0f ? 0.0f : kept) + 1.0f) << i;
    }
}

TEST_F(RetainedFrameReading, BandFailuresNameTheFrameFromOne) {
    const std::string prefix = "cannot read admitted frame 1 back from " + store_->frame_path(0).string() + ": ";
    RetainedBandSource source(*store_, {width, height, channels}, {0, 1}, {gain_map(1, 0), gain_map(1, 0)});
    std::vector<float> rows(width * channels);
    // Rows run from 0 to 3, so row 4 is the first one past the end.
    const auto past_end = source.read_rows(0, height, rows);
    ASSERT_FALSE(past_end);
    EXPECT_EQ(past_end.error().message(), prefix + "it does not match the stack's shape");
    // 16 samples are not a whole number of rows of 15.
    std::vector<float> ragged(width * channels + 1);
    EXPECT_FALSE(source.read_rows(0, 0, ragged));

    const auto missing = source.read_rows(1, 0, rows);
    ASSERT_FALSE(missing);
    // rfind() from position 0 tests how the message begins. Position 1 appears in it as frame 2.
    EXPECT_EQ(missing.error().message().rfind("cannot read admitted frame 2 back from ", 0), 0u) << missing.error().message();

    // The same source is used again after the cut, so the file's length has to be checked at this
    // read.
    cut_last_byte(store_->frame_path(0));
    const auto shortened = source.read_rows(0, 0, rows);
    ASSERT_FALSE(shortened);
    EXPECT_EQ(shortened.error().message(), prefix + "it does not match the stack's shape");
}

TEST_F(RetainedFrameReading, AFileKeptOpenForTheNextBandIsCheckedAgain) {
    RetainedBandSource source(*store_, {width, height, channels}, {0}, {gain_map(1, 0)});
    std::vector<float> rows(2 * width * channels);
    ASSERT_TRUE(source.read_rows(0, 0, rows));
    // Reads rows 2 and 3 over the first band. A gain of 1 and an offset of 0 leave the samples as
    // they were kept, so they can be compared exactly.
    ASSERT_TRUE(source.read_rows(0, 2, rows));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (std::isnan(pixels_[2 * width * channels + i])) continue;
        EXPECT_EQ(rows[i], pixels_[2 * width * channels + i]) << i;
    }

    // The header's width rewritten in place, behind the open file.
    std::fstream file(store_->frame_path(0), std::ios::in | std::ios::out | std::ios::binary);
    // The file is changed in place and not replaced, so a handle that is still open sees the new
    // width. Its length stays the same, which leaves the header as the only sign of the change.
    const std::uint64_t other_width = width + 1;
    file.write(reinterpret_cast<const char*>(&other_width), sizeof other_width);
    file.close();
    const auto changed = source.read_rows(0, 0, rows);
    ASSERT_FALSE(changed);
    EXPECT_NE(changed.error().message().find("it does not match the stack's shape"), std::string::npos);
}

}  // namespace
}  // namespace vantu::stacking
