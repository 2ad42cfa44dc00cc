/*
 * Opens several handles on one temporary file within a single process and checks which of them can
 * hold the lock together. try_lock() returns at once with true or false, so a conflict shows as a
 * value and the tests can't hang. Closing a handle frees its lock.
 */
#include "platform/files/file_lock.hpp"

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
    // The text is read back at the end to show that opening and locking don't truncate the file.
    std::ofstream(path) << "content";
    {
        auto first = FileLock::open(path);
        auto second = FileLock::open(path);
        ASSERT_TRUE(first && second);
        EXPECT_EQ(first->try_lock(), true);
        EXPECT_EQ(second->try_lock(), false);
        // The lock moves with the handle: the emptied source must not release it, so the second
        // handle is still refused.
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

TEST(FileLock, SharedHoldersExcludeOnlyTheExclusiveOne) {
    const fs::path path = fs::temp_directory_path() / ("vantu_shared_lock_" + std::to_string(::getpid()));
    // Nothing has created the file at this point; open() does so itself.
    auto first = FileLock::open(path);
    auto second = FileLock::open(path);
    auto writer = FileLock::open(path);
    ASSERT_TRUE(first && second && writer);
    EXPECT_EQ(first->try_lock(LockMode::shared), true);
    EXPECT_EQ(second->try_lock(LockMode::shared), true);
    EXPECT_EQ(writer->try_lock(LockMode::exclusive), false);
    fs::remove(path);
}

TEST(FileLock, ALinkIsRefusedWhenAsked) {
    const fs::path target = fs::temp_directory_path() / ("vantu_lock_target_" + std::to_string(::getpid()));
    const fs::path link = fs::temp_directory_path() / ("vantu_lock_link_" + std::to_string(::getpid()));
    std::ofstream(target) << "";
    fs::create_symlink(target, link);
    // ELOOP is what open() reports for a link under O_NOFOLLOW. The default mode on the next line
    // follows the link.
    EXPECT_EQ(FileLock::open(link, LockFileLinks::refuse).error(), std::error_code(ELOOP, std::system_category()));
    EXPECT_TRUE(FileLock::open(link));
    fs::remove(link);
    fs::remove(target);
}

}  // namespace
}  // namespace vantu::platform
