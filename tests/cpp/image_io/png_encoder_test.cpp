/*
 * Encodes generated RGB images with write_rgb8_png and requires the file to match, byte for byte,
 * what libpng produces at its default settings. Each case generates pixels, writes and reads back
 * a temporary file, then encodes the same pixels through libpng into a vector. Since compressed
 * bytes are compared and not decoded pixels, a different filter choice, compression setting or
 * chunk split can fail a case even when the image is right.
 */
#include "image_io/png_encoder.hpp"

#include <png.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace vantu::image_io {
namespace {

// Write callback for libpng; the I/O pointer is the vector given to png_set_write_fn, and pieces
// are appended in the order they arrive.
void append(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// Nothing needs flushing for a vector. Passing null instead would select libpng's default flush,
// which treats the I/O pointer as a FILE.
void no_flush(png_structp) {}

// libpng itself at its defaults (errors abort the test through libpng's own handler).
std::vector<std::uint8_t> libpng_bytes(std::uint32_t width, std::uint32_t height, const std::vector<std::uint8_t>& pixels) {
    std::vector<std::uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, append, no_flush);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<png_bytep> rows(height);
    // libpng takes non-const row pointers though it only reads them here. Widening y first keeps
    // the offset out of 32-bit arithmetic.
    for (std::uint32_t y = 0; y < height; ++y) rows[y] = const_cast<png_bytep>(pixels.data()) + std::size_t{y} * width * 3;
    png_write_image(png, rows.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

std::vector<std::uint8_t> file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Case {
    std::uint32_t width, height;
    int content;  // 0 noise, 1 gradient, 2 gradient with light noise, 3 flat, 4 blocks
};

std::vector<std::uint8_t> image(const Case& c) {
    // The seed depends on the size alone, so a case yields the same pixels on each run.
    std::mt19937 random(c.width * 31 + c.height);
    std::vector<std::uint8_t> pixels(std::size_t{c.width} * c.height * 3);
    for (std::uint32_t y = 0; y < c.height; ++y)
        for (std::uint32_t x = 0; x < c.width; ++x)
            for (int k = 0; k < 3; ++k) {
                // Each channel climbs at its own rate: x = 100, y = 50, k = 2 gives (300 + 100) %
                // 256 = 144.
                const int ramp = static_cast<int>((x * (k + 1) + y * 2) % 256);
                int v = 0;
                switch (c.content) {
                    case 0: v = static_cast<int>(random() % 256); break;
                    case 1: v = ramp; break;
                    // Can reach 255 + 4 = 259, which the cast below wraps to 3, adding sharp jumps
                    // near the top of the ramp.
                    case 2: v = ramp + static_cast<int>(random() % 5); break;
                    case 3: v = 40 * k; break;
                    default: v = ((x / 13 + y / 7) % 3) * 90 + k;
                }
                pixels[(std::size_t{y} * c.width + x) * 3 + k] = static_cast<std::uint8_t>(v);
            }
    return pixels;
}

class PngEncoderBytes : public ::testing::TestWithParam<Case> {};

// Small images (libpng's road: tuned zlib window) and large ones (our stream writer) alike.
TEST_P(PngEncoderBytes, AreLibpngsOwn) {
    const Case c = GetParam();
    const auto pixels = image(c);
    // Process id, size and content make the name distinct, so cases run in parallel processes do
    // not overwrite each other.
    const auto path = std::filesystem::temp_directory_path() /
                      ("vantu-png-encoder-" + std::to_string(::getpid()) + "-" + std::to_string(c.width) + "x" +
                       std::to_string(c.height) + "-" + std::to_string(c.content) + ".png");
    ASSERT_TRUE(write_rgb8_png(path, c.width, c.height, pixels).has_value());
    const auto ours = file_bytes(path);
    // Removed before the comparisons, so a mismatch leaves no file behind.
    std::filesystem::remove(path);
    const auto theirs = libpng_bytes(c.width, c.height, pixels);
    ASSERT_EQ(ours.size(), theirs.size());
    EXPECT_TRUE(ours == theirs);
}

// 74x73 and 75x73 straddle 16 KiB of filtered data, where the zlib window choice can change: (74 *
// 3 + 1) * 73 = 16,279 bytes against (75 * 3 + 1) * 73 = 16,498. One-pixel-wide and one-row images
// limit which filters are useful.
INSTANTIATE_TEST_SUITE_P(Sizes, PngEncoderBytes,
                         ::testing::Values(Case{1, 1, 0}, Case{40, 30, 2}, Case{74, 73, 1}, Case{75, 73, 2},
                                           Case{1, 6000, 0}, Case{1, 6000, 1}, Case{6000, 1, 2}, Case{2000, 3, 4}, Case{1920, 1080, 0},
                                           Case{1920, 1080, 1}, Case{1920, 1080, 2}, Case{1280, 720, 3},
                                           Case{1001, 777, 4}, Case{333, 444, 2}));

}  // namespace
}  // namespace vantu::image_io
