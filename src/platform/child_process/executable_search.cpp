/*
 * Walks PATH from left to right and tries the names in the order given within an entry, so an
 * earlier entry wins over an earlier name. Nothing is cached: each call reads PATH and the disk
 * again.
 */
#include "platform/child_process/executable_search.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include "platform/environment.hpp"

namespace vantu::platform {
namespace {

bool is_executable_file(const std::filesystem::path& candidate) {
    // Directories usually carry the execute bit too, so access alone would accept them; stat
    // follows links, so a link to a regular file counts.
    struct stat status {};
    if (::stat(candidate.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
    return ::access(candidate.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<std::filesystem::path> find_executable_on_path(std::span<const std::string_view> names) {
    const std::optional<std::string> search = environment_value("PATH");
    if (!search) return std::nullopt;
    std::string_view rest = *search;
    for (;;) {
        const std::size_t colon = rest.find(':');
        const std::filesystem::path entry(rest.substr(0, colon));
        if (entry.is_absolute()) {
            for (std::string_view name : names) {
                std::filesystem::path candidate = entry / name;
                if (is_executable_file(candidate)) return candidate;
            }
        }
        if (colon == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(colon + 1);
    }
}

}  // namespace vantu::platform
