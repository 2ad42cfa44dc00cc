#pragma once

// "vantu.toml" beside the running executable: `key = value` lines naming data files.

#include <filesystem>
#include <optional>
#include <string_view>

namespace vantu::core::catalog {

// The first value of `key` in dir/"vantu.toml" that names an existing file or directory (a
// relative value is taken from the current directory). A missing, unreadable or non-UTF-8
// file gives none. Only `key = value` lines are understood: the key and the value are
// trimmed of white space and the value stripped of surrounding double quotes; every other
// line is ignored.
std::optional<std::filesystem::path> configured_data_path(const std::filesystem::path& dir,
                                                          std::string_view key);

}  // namespace vantu::core::catalog
