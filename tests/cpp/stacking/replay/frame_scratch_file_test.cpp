/*
 * Writes scratch files with write_frame_scratch_file() and reads their raw bytes back to pin the
 * layout: header words of 8 bytes, then samples of 4. The last argument chooses whether negative
 * zero is stored as plain zero (false) or kept (true). The failure tests check that an existing
 * file is refused and left as it was, and that a file cut off by a size limit is removed again.
 */
#include "stacking/replay/frame_scratch_file.hpp"

#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "../scratch_test_directory.hpp"

namespace vantu::stacking {
namespace {

using FrameScratchFile = ScratchTestDirectory;

// For a file of 48 bytes with three header words this gives (48 - 24) / 4 = 6 samples. The file
// must be at least as long as its header, or the unsigned subtraction wraps.
std::vector<float> samples_in(const std::vector<char>& bytes, std::size_t header_words) {
    std::vector<float> samples((bytes.size() - 8 * header_words) / 4);
    std::memcpy(samples.data(), bytes.data() + 8 * header_words, 4 * samples.size());
    return samples;
}

TEST_F(FrameScratchFile, WritesHeaderWordsThenSamples) {
    const std::uint64_t header[] = {3, 2, 1};
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> samples = {1.5f, -0.0f, nan, 0.0f, -2.0f, 7.0f};
    const auto path = directory_ / "staged-0.f32";
    ASSERT_TRUE(write_frame_scratch_file(path, header, samples, false));
    const auto bytes = bytes_of(path);
    ASSERT_EQ(bytes.size(), 24u + 4 * samples.size());
    std::uint64_t words[3];
    std::memcpy(words, bytes.data(), sizeof words);
    EXPECT_EQ(words[0], 3u);
    EXPECT_EQ(words[2], 1u);
    const auto written = samples_in(bytes, 3);
    // The sign bit is tested because -0.0f == 0.0f, so a plain comparison would pass either way.
    EXPECT_FALSE(std::signbit(written[1]));  // negative zero stored as zero
    EXPECT_TRUE(std::isnan(written[2]));
    EXPECT_EQ(written[4], -2.0f);
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner
    // alone.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST_F(FrameScratchFile, RawKeepsNegativeZero) {
    const std::uint64_t header[] = {1};
    const std::vector<float> samples = {-0.0f};
    const auto path = directory_ / "raw.f32";
    ASSERT_TRUE(write_frame_scratch_file(path, header, samples, true));
    EXPECT_TRUE(std::signbit(samples_in(bytes_of(path), 1)[0]));
}

TEST_F(FrameScratchFile, RefusesAnExistingNameAndLeavesItAlone) {
    const auto path = directory_ / "staged-1.f32";
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // write is tried.
    std::ofstream(path) << "keep";
    const std::uint64_t header[] = {1};
    const std::vector<float> samples = {1.0f};
    const auto written = write_frame_scratch_file(path, header, samples, false);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), std::errc::file_exists);
    const auto bytes = bytes_of(path);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "keep");
}

TEST_F(FrameScratchFile, RemovesAFileItCouldNotFinish) {
    const auto path = directory_ / "staged-2.f32";
    const std::uint64_t header[] = {3, 2, 1};
    // These are 8 MiB of samples against a limit of 1 MiB, so the file can be created but not
    // completed.
    const std::vector<float> samples(1 << 21, 1.0f);
    std::expected<void, std::error_code> written;
    with_file_size_limit(1 << 20, [&] { written = write_frame_scratch_file(path, header, samples, false); });
    ASSERT_FALSE(written);
    EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace vantu::stacking
