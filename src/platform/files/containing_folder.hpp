#pragma once

// The folder a file sits in, for every check and write that works beside a file.

#include <filesystem>

namespace vantu::platform {

// The folder that holds the file at `path`, as written: its parent, "." when it has none
// ("a" -> ".", "a/b" -> "a", "a/" -> "a", "/a" and "/" -> "/").
std::filesystem::path containing_folder(const std::filesystem::path& path);

}  // namespace vantu::platform
