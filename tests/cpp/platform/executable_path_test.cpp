/*
 * Checks that the list of executable folders ends with the one holding the running program, listed
 * once, and that a folder set for tests replaces the whole list until nullopt brings the real one
 * back.
 */
#include "platform/files/executable_path.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace vantu::platform {
namespace {

namespace fs = std::filesystem;

TEST(ExecutablePath, RealFoldersAndInjectedOne) {
    const auto real = executable_dirs();
    const fs::path resolved = fs::read_symlink("/proc/self/exe").parent_path();
    ASSERT_FALSE(real.empty());
    EXPECT_EQ(real.back(), resolved);
    EXPECT_EQ(std::count(real.begin(), real.end(), resolved), 1);
    set_executable_dir_for_tests(fs::path("/somewhere/else"));
    EXPECT_EQ(executable_dirs(), std::vector<fs::path>{fs::path("/somewhere/else")});
    set_executable_dir_for_tests(std::nullopt);
    EXPECT_EQ(executable_dirs(), real);
}

}  // namespace
}  // namespace vantu::platform
