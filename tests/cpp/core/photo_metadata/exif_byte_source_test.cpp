/*
 * Checks FileByteSource against a temporary file whose bytes are also held in memory. The fixture
 * writes the file before each test and removes it afterwards; the test then reads ranges in mixed
 * order through one source and compares them with the copy. Failed reads and failed opens are
 * checked by their error text.
 */
#include "core/photo_metadata/exif_byte_source.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace vantu::core::photo_metadata {
namespace {

class FileByteSourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = std::filesystem::temp_directory_path() /
                ("vantu_byte_source_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + ".bin");
        bytes_.resize(30000);
        // The i / 256 term shifts each 256-byte run by one, so the pattern does not repeat within
        // the file. Data taken from the wrong 8 KiB block would differ by 32 in each byte.
        for (std::size_t i = 0; i < bytes_.size(); ++i) bytes_[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
        std::ofstream(path_, std::ios::binary).write(reinterpret_cast<const char*>(bytes_.data()), bytes_.size());
    }
    void TearDown() override { std::filesystem::remove(path_); }

    std::filesystem::path path_;
    std::vector<std::uint8_t> bytes_;
};

// Reads inside one buffer, across the 8 KiB boundary, larger than the buffer, and at the end
// all return the file's bytes, in any order.
TEST_F(FileByteSourceTest, ReadsMatchTheFileWhereverTheyFall) {
    auto source = FileByteSource::open(path_.string());
    ASSERT_TRUE(source.has_value()) << source.error();
    EXPECT_EQ(source->size(), bytes_.size());
    const std::pair<std::size_t, std::size_t> reads[] = {
        {0, 16}, {100, 50}, {8190, 10}, {8192, 1}, {20000, 9000}, {4, 8192}, {29990, 10}, {8000, 300}, {0, 30000}};
    for (const auto& [offset, length] : reads) {
        std::vector<std::uint8_t> out(length);
        ASSERT_TRUE(source->read_exact(offset, out).has_value()) << offset;
        EXPECT_TRUE(std::equal(out.begin(), out.end(), bytes_.begin() + std::ptrdiff_t(offset))) << offset;
    }
    std::vector<std::uint8_t> past_end(11);
    // 29990 + 11 is one byte more than the 30000 in the file.
    EXPECT_EQ(source->read_exact(29990, past_end).error(), "unexpected end of file");
    // Here offset plus length wraps round to 1, so a bounds check on the plain sum would accept
    // the read.
    EXPECT_EQ(source->read_exact(UINT64_MAX, std::span(past_end).first(2)).error(), "unexpected end of file");
}

// The expected strings are the Linux texts for ENOENT and EISDIR.
TEST(FileByteSource, OpenFailuresCarryTheSystemsText) {
    EXPECT_EQ(FileByteSource::open("/nonexistent/vantu/photo.jpg").error(), "No such file or directory");
    EXPECT_EQ(FileByteSource::open(std::filesystem::temp_directory_path().string()).error(), "Is a directory");
}

}  // namespace
}  // namespace vantu::core::photo_metadata
