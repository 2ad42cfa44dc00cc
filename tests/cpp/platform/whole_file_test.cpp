#include "platform/files/whole_file.hpp"

#include <unistd.h>

#include <fstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace vantu::platform {
namespace {

std::filesystem::path written_file(const std::string& bytes) {
    const auto path = std::filesystem::temp_directory_path() / ("vantu-whole-file-" + std::to_string(::getpid()));
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

TEST(WholeFile, LargeFileReadGivesTheBytesOfTheSerialRead) {
    // Empty, below one slice, exactly whole slices (the extra byte lands in a slice of its own)
    // and a ragged tail.
    for (const std::size_t size : {std::size_t{0}, std::size_t{5}, std::size_t{2} << 22, (std::size_t{3} << 22) + 7}) {
        std::string bytes(size, '\0');
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
        const auto path = written_file(bytes);
        const auto serial = read_whole_file(path);
        const auto large = read_whole_large_file(path);
        std::filesystem::remove(path);
        ASSERT_TRUE(serial && large) << size;
        EXPECT_EQ(*serial, bytes) << size;
        EXPECT_TRUE(std::string_view(large->data(), large->size()) == bytes) << size;
    }
}

TEST(WholeFile, LargeFileReadOfAMissingFileFails) {
    EXPECT_FALSE(read_whole_large_file(std::filesystem::temp_directory_path() / "vantu-no-such-file"));
}

TEST(WholeFile, ReadsStopAtTheLengthTheFileStatesAndDevicesAreRefused) {
    // A kernel file states a length of 0 however much it gives.
    EXPECT_EQ(read_whole_file("/proc/self/status"), std::string());
    EXPECT_EQ(read_whole_large_file("/proc/self/status")->size(), 0u);
    EXPECT_EQ(read_whole_file("/dev/zero").error().message(), "not a regular file");
    EXPECT_EQ(read_whole_large_file("/dev/zero").error().message(), "not a regular file");
}

}  // namespace
}  // namespace vantu::platform
