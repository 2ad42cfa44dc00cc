#pragma once

// Which RC Astro program to start, and the name of the application that starts it.

#include <filesystem>
#include <optional>
#include <string>

namespace vantu::stacking {

struct RcAstroLocation {
    std::filesystem::path executable;  // absolute whenever it could be made absolute
    std::string host;                  // handed to tool runs with "--host"
};

// "rc-astro", then "rc-astro.exe", in the first absolute PATH entry holding either.
std::optional<std::filesystem::path> find_rc_astro_on_path();

// A given executable is made absolute (an empty one stays as it is) and is not checked;
// without one the PATH search decides, and none means the program is not installed. The
// host defaults to "vantu-py-" and the module's version.
std::optional<RcAstroLocation> resolve_rc_astro_program(std::optional<std::filesystem::path> executable,
                                                        std::optional<std::string> host);

}  // namespace vantu::stacking
