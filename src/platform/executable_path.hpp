#pragma once

#include <filesystem>
#include <optional>

namespace vantu::platform {

// The folder holding the running executable (from /proc/self/exe); none when it cannot be
// read or has no parent.
std::optional<std::filesystem::path> executable_dir();

// Test hook: makes executable_dir() answer `dir` until called again with none, which
// restores the real lookup. Not for concurrent use with executable_dir().
void set_executable_dir_for_tests(std::optional<std::filesystem::path> dir);

}  // namespace vantu::platform
