#include "platform/executable_path.hpp"

#include <gtest/gtest.h>

namespace vantu::platform {
namespace {

namespace fs = std::filesystem;

TEST(ExecutablePath, RealFolderAndInjectedOne) {
    const auto real = executable_dir();
    ASSERT_TRUE(real);
    EXPECT_EQ(*real, fs::read_symlink("/proc/self/exe").parent_path());
    set_executable_dir_for_tests(fs::path("/somewhere/else"));
    EXPECT_EQ(executable_dir(), fs::path("/somewhere/else"));
    set_executable_dir_for_tests(std::nullopt);
    EXPECT_EQ(executable_dir(), real);
}

}  // namespace
}  // namespace vantu::platform
