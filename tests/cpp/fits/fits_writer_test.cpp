/*
 * Runs the FITS stream writer against a sink that records write sizes and can fail at a chosen
 * write, then checks debayering of row bands. The writer tests pin how output is split and how a
 * sink's error code reaches the caller. The debayer tests pin the argument checks, which must come
 * before anything is written, and compare the margin form with the full form. Outputs are
 * prefilled with -1 so that an untouched float can be told from a computed one.
 */
#include "fits/fits_writer.hpp"

#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "fits/bayer.hpp"

namespace vantu::fits {
namespace {

// Keeps sizes only, so writes.size() is also the index of the next write. A failing write is not
// recorded, so a retry would fail at the same index again.
struct ChunkSink final : base::ByteSink {
    std::vector<std::size_t> writes;
    std::size_t fail_at = SIZE_MAX;  // index of the write that fails
    std::expected<void, std::error_code> write(std::span<const std::byte> data) override {
        if (writes.size() == fail_at) return std::unexpected(std::make_error_code(std::errc::no_space_on_device));
        writes.push_back(data.size());
        return {};
    }
};

TEST(FitsWriter, SamplesLeaveInOneMebibyteChunks) {
    // The second chunk is the remainder, 1,440,000 - 1,048,576 = 391,424 bytes, and the total is
    // exactly 500 blocks of 2880.
    const std::vector<float> samples(600 * 600, 1.0f);  // 360,000 samples
    ChunkSink sink;
    ASSERT_TRUE(write_fits_stream(sink, 600, 600, false, samples, {}));
    // header block and two chunks of samples; 1,440,000 data bytes need no padding
    EXPECT_EQ(sink.writes, (std::vector<std::size_t>{2880, 1'048'576, 391'424}));
}

TEST(FitsWriter, SinkFailureIsAnIoError) {
    // Six floats are 24 bytes, which leaves a 2880-byte block unfilled. Padding therefore follows
    // the header and samples as a third write, and fail_at = 2 reaches it.
    const std::vector<float> samples(6, 0.0f);
    for (std::size_t fail_at : {0u, 1u, 2u}) {
        ChunkSink sink;
        sink.fail_at = fail_at;
        auto written = write_fits_stream(sink, 3, 2, false, samples, {});
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().kind(), FitsError::Kind::Io);
        EXPECT_EQ(written.error().text(), "io error: No space left on device");
    }
}

TEST(Debayer, RefusesOutputsThatAreNotWholeRowsInsideTheImage) {
    const std::vector<float> mosaic(4 * 3, 1.0f);
    // Two rows of 3 * 4 floats plus one stray float, 25 in all, so the length is no multiple of a
    // row.
    std::vector<float> output(3 * 4 * 2 + 1, -1.0f);
    const auto call = [&](std::span<float> out, std::uint64_t first_row) {
        debayer_row_band(mosaic, 4, 3, BayerPattern::Rggb, 0, 0, first_row, out);
    };
    try {
        call(output, 0);
        FAIL();
    } catch (const std::logic_error& error) {
        EXPECT_STREQ(error.what(), "output is not whole rows");
    }
    // Whole rows this time, but starting at row 2 they would need row 3 of an image whose last row
    // is 2.
    const std::span<float> two_rows(output.data(), 3 * 4 * 2);
    try {
        call(two_rows, 2);
        FAIL();
    } catch (const std::logic_error& error) {
        EXPECT_STREQ(error.what(), "output runs past the last row");
    }
    EXPECT_EQ(output.front(), -1.0f);  // nothing written before refusing
    call(two_rows, 1);                 // the last two rows
    EXPECT_EQ(output.front(), 1.0f);
    // The mosaic must cover the image: 11 samples are one short of 4 * 3.
    EXPECT_THROW(debayer_row_band(std::span(mosaic).first(11), 4, 3, BayerPattern::Rggb, 0, 0, 0, two_rows),
                 std::logic_error);
    debayer_row_band({}, 0, 5, BayerPattern::Rggb, 0, 0, 9, output);  // width 0: nothing to do
}

// The margin form writes exactly the full form's values within the margin of the border and
// nothing further in, on any band start and on images too small to have an inside.
TEST(Debayer, MarginBandMatchesTheFullBandOnTheBorderOnly) {
    // With a margin of 2, 9x7 has a real inside and 5x5 only the pixel (2, 2), while 4x6 and 8x3
    // are border throughout.
    for (const auto& [width, height] : {std::pair<std::size_t, std::size_t>{9, 7}, {5, 5}, {4, 6}, {8, 3}}) {
        std::vector<float> mosaic(width * height);
        // 37 and 101 share no factor and the largest image has 63 samples, so no value repeats
        // within an image and a wrong neighbour shows up.
        for (std::size_t i = 0; i < mosaic.size(); ++i) mosaic[i] = static_cast<float>((i * 37) % 101) + 0.25f;
        for (const auto& [first_row, rows] : {std::pair<std::size_t, std::size_t>{0, height}, {1, 2}, {height - 2, 2}}) {
            std::vector<float> full(rows * width * 3, -1.0f), margin(rows * width * 3, -1.0f);
            debayer_row_band(mosaic, width, height, BayerPattern::Grbg, 1, 0, first_row, full);
            debayer_row_band_margin(mosaic, width, height, BayerPattern::Grbg, 1, 0, first_row, 2, margin);
            for (std::size_t r = 0; r < rows; ++r) {
                const std::size_t y = first_row + r;
                for (std::size_t x = 0; x < width; ++x) {
                    // Adding 2 on the left avoids width - 2, which would wrap in unsigned
                    // arithmetic for tiny images.
                    const bool border = x < 2 || x + 2 >= width || y < 2 || y + 2 >= height;
                    for (std::size_t c = 0; c < 3; ++c) {
                        const std::size_t i = (r * width + x) * 3 + c;
                        EXPECT_EQ(margin[i], border ? full[i] : -1.0f) << width << "x" << height << " at " << x << "," << y;
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace vantu::fits
