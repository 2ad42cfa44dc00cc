#include "platform/file_lock.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace vantu::platform {
namespace {

namespace fs = std::filesystem;

TEST(FileLock, IsExclusiveBetweenHandlesAndFreedWhenClosed) {
    const fs::path path = fs::temp_directory_path() / ("vantu_lock_" + std::to_string(::getpid()));
    std::ofstream(path) << "content";
    {
        auto first = FileLock::open(path);
        auto second = FileLock::open(path);
        ASSERT_TRUE(first && second);
        EXPECT_EQ(first->try_lock(), true);
        EXPECT_EQ(second->try_lock(), false);
        FileLock moved = std::move(*first);
        EXPECT_EQ(second->try_lock(), false);
    }
    auto again = FileLock::open(path);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->try_lock(), true);
    std::ifstream in(path);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "content");
    fs::remove(path);
}

}  // namespace
}  // namespace vantu::platform
