#include "platform/files/executable_path.hpp"

#include <sys/auxv.h>

#include <algorithm>
#include <system_error>

namespace vantu::platform {
namespace {

std::optional<std::filesystem::path>& injected_dir() {
    static std::optional<std::filesystem::path> dir;
    return dir;
}

std::optional<std::filesystem::path> resolved_executable() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::nullopt;
    return path;
}

// The path handed to execve, as the kernel kept it, made absolute. A relative one is taken
// from the current folder when the module is loaded, and kept only when it still names the
// running executable (the process may have changed folders since it started).
std::optional<std::filesystem::path> started_executable() {
    const auto* name = reinterpret_cast<const char*>(getauxval(AT_EXECFN));
    if (name == nullptr || *name == '\0') return std::nullopt;
    std::error_code error;
    auto path = std::filesystem::absolute(name, error).lexically_normal();
    const auto resolved = resolved_executable();
    if (error || !resolved || !std::filesystem::equivalent(path, *resolved, error) || error) return std::nullopt;
    return path;
}

const std::optional<std::filesystem::path> started_at_load = started_executable();

}  // namespace

std::vector<std::filesystem::path> executable_dirs() {
    if (injected_dir()) return {*injected_dir()};
    std::vector<std::filesystem::path> dirs;
    for (const auto& executable : {started_at_load, resolved_executable()}) {
        if (!executable || !executable->has_parent_path()) continue;
        auto dir = executable->parent_path();
        if (std::find(dirs.begin(), dirs.end(), dir) == dirs.end()) dirs.push_back(std::move(dir));
    }
    return dirs;
}

void set_executable_dir_for_tests(std::optional<std::filesystem::path> dir) { injected_dir() = std::move(dir); }

}  // namespace vantu::platform
