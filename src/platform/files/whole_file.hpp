#pragma once

// Reading a whole file into memory, for files read as text in one pass.

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/memory/huge_pages.hpp"

namespace vantu::platform {

// The bytes of a regular file (opened by the rule of open_input_file) up to the length it has
// when opened: a file that grows meanwhile is read to that length, one that shrinks to its end.
std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path);

// The same for large files: read in slices on the pool's workers into a buffer that is not
// cleared first, where one serial read spends most of its time mapping and clearing pages.
std::expected<OverwrittenVector<char>, std::error_code> read_whole_large_file(const std::filesystem::path& path);

}  // namespace vantu::platform
