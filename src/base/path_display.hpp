#pragma once

// Paths are bytes on Linux; messages show them as UTF-8 with invalid bytes replaced.

#include <filesystem>
#include <string>

#include "base/utf8.hpp"

namespace vantu::base {

inline std::string display_path(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

}  // namespace vantu::base
