/*
 * Writes scratch files into a folder made for each test and reads the raw bytes back to check
 * them. The layout is a run of 64-bit header words followed directly by 32-bit float samples.
 * Besides the layout, the tests cover the treatment of negative zero with and without the last
 * argument, the file's permissions, the refusal to overwrite, and the removal of a file whose
 * writing failed.
 */
#include "stacking/retention/frame_scratch_file.hpp"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cmath>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace vantu::stacking {
namespace {

class FrameScratchFile : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name together keep tests that run at the same time, in one
        // or several processes, out of each other's folders.
        directory_ = std::filesystem::temp_directory_path() /
                     ("vantu-scratch-test-" + std::to_string(::getpid()) + "-" +
                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(directory_);
    }
    void TearDown() override { std::filesystem::remove_all(directory_); }

    // Reads the whole file without any text conversion. A file that cannot be opened gives an
    // empty vector, not an error.
    static std::vector<char> bytes_of(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    std::filesystem::path directory_;
};

// Needs at least 8 * header_words bytes, because the unsigned subtraction would wrap otherwise.
// With 3 words and 48 bytes it finds (48 - 24) / 4 = 6 samples.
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
    // Three words of 8 bytes and six samples of 4 bytes make 48, so there is no padding between
    // the parts and nothing after them.
    ASSERT_EQ(bytes.size(), 24u + 4 * samples.size());
    std::uint64_t words[3];
    std::memcpy(words, bytes.data(), sizeof words);
    EXPECT_EQ(words[0], 3u);
    EXPECT_EQ(words[2], 1u);
    const auto written = samples_in(bytes, 3);
    EXPECT_FALSE(std::signbit(written[1]));  // negative zero stored as zero
    EXPECT_TRUE(std::isnan(written[2]));
    EXPECT_EQ(written[4], -2.0f);
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    // The mask removes the file type bits, leaving the permissions. Only the owner may read and
    // write; a file created in the ordinary way under the common umask 022 would show 0644.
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
    std::ofstream(path) << "keep";
    const std::uint64_t header[] = {1};
    const std::vector<float> samples = {1.0f};
    const auto written = write_frame_scratch_file(path, header, samples, false);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), std::errc::file_exists);
    const auto bytes = bytes_of(path);
    // The old content shows that the refused call neither truncated the file nor deleted it while
    // cleaning up after its own failure.
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "keep");
}

TEST_F(FrameScratchFile, RemovesAFileItCouldNotFinish) {
    // A file size limit makes the writes fail part-way (EFBIG once SIGXFSZ is ignored).
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process, so it must be ignored before the limit is lowered; only
    // then does an oversized write return an error.
    const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Only the soft limit is lowered. The hard limit stays, which lets the process raise the soft
    // one again without privileges.
    small.rlim_cur = 1 << 20;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const auto path = directory_ / "staged-2.f32";
    const std::uint64_t header[] = {3, 2, 1};
    // 2^21 samples of 4 bytes are 8 MiB against a limit of 1 MiB, so the file is created and
    // partly written before the failure.
    const std::vector<float> samples(1 << 21, 1.0f);
    const auto written = write_frame_scratch_file(path, header, samples, false);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    // Limit and handler belong to the whole process. They are put back before the first assertion
    // on the result, because a failed ASSERT leaves the test at once.
    std::signal(SIGXFSZ, previous_handler);
    ASSERT_FALSE(written);
    EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace vantu::stacking
