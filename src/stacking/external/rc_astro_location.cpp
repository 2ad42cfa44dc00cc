/*
 * Decides which executable a run starts and which host name it announces. A path from the caller
 * wins over the PATH search, and only a failed search gives no location.
 */
#include "stacking/external/rc_astro_location.hpp"

#include <string_view>
#include <system_error>

#include "base/module_version.hpp"
#include "platform/child_process/executable_search.hpp"

namespace vantu::stacking {
namespace {

// Uses the overload that reports through an error code, so a failure does not throw but hands back
// the path as given.
std::filesystem::path absolute_or_unchanged(std::filesystem::path path) {
    if (path.empty()) return path;
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    return error ? path : absolute;
}

}  // namespace

std::optional<std::filesystem::path> find_rc_astro_on_path() {
    // Only absolute entries are searched, so what is found is absolute already.
    constexpr std::string_view names[] = {"rc-astro", "rc-astro.exe"};
    // The order of the names is the order of preference within a PATH entry.
    return platform::find_executable_on_path(names);
}

std::optional<RcAstroLocation> resolve_rc_astro_program(std::optional<std::filesystem::path> executable,
                                                        std::optional<std::string> host) {
    if (executable)
        executable = absolute_or_unchanged(std::move(*executable));
    else
        executable = find_rc_astro_on_path();
    if (!executable) return std::nullopt;
    // Only an absent host gets the default; an empty string from the caller is kept.
    return RcAstroLocation{std::move(*executable), host ? std::move(*host) : "vantu-py-" + std::string(base::module_version)};
}

}  // namespace vantu::stacking
