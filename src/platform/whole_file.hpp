#pragma once

// Reading a whole file into memory, for files read as text in one pass.

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/huge_pages.hpp"

namespace vantu::platform {

// Every byte up to the end of the file, also when it grows or shrinks while it is read.
std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path);

// The same for large files: read in slices on the pool's workers into a buffer that is not
// cleared first, where one serial read spends most of its time mapping and clearing pages.
std::expected<OverwrittenVector<char>, std::error_code> read_whole_large_file(const std::filesystem::path& path);

}  // namespace vantu::platform
