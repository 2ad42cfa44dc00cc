#pragma once

// Reading a whole file into memory, for files read as text in one pass.

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace vantu::platform {

// Every byte up to the end of the file, also when it grows or shrinks while it is read.
std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path);

}  // namespace vantu::platform
