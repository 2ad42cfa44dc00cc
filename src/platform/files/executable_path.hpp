#pragma once

#include <filesystem>
#include <optional>
#include <vector>

namespace vantu::platform {

// The folders of the running executable, each once: that of the path the process was started
// by (made absolute, its links left as they are: a virtual environment's `bin` for its
// `python` link), then that of the resolved executable (/proc/self/exe). Empty when neither
// can be read.
std::vector<std::filesystem::path> executable_dirs();

// Test hook: makes executable_dirs() answer `dir` alone until called again with none, which
// restores the real lookup. Not for concurrent use with executable_dirs().
void set_executable_dir_for_tests(std::optional<std::filesystem::path> dir);

}  // namespace vantu::platform
