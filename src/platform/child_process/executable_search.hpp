#pragma once

// Finding a program along PATH the way a careful shell would on Linux: entries split on ":",
// empty and relative entries passed over (they would make the current directory a search
// place), and only executable regular files accepted.

#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

namespace vantu::platform {

// The first of `names` in the first PATH entry holding one of them; none when PATH is unset or
// no entry does.
std::optional<std::filesystem::path> find_executable_on_path(std::span<const std::string_view> names);

}  // namespace vantu::platform
