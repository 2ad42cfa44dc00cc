/*
 * Answers with the injected folder while one is set, otherwise with the parent of the link target,
 * read again on each call. The injected value is a single process-wide static without a lock.
 */
#include "platform/executable_path.hpp"

#include <system_error>

namespace vantu::platform {
namespace {

std::optional<std::filesystem::path>& injected_dir() {
    static std::optional<std::filesystem::path> dir;
    return dir;
}

}  // namespace

std::optional<std::filesystem::path> executable_dir() {
    if (injected_dir()) return injected_dir();
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || !executable.has_parent_path()) return std::nullopt;
    return executable.parent_path();
}

void set_executable_dir_for_tests(std::optional<std::filesystem::path> dir) { injected_dir() = std::move(dir); }

}  // namespace vantu::platform
