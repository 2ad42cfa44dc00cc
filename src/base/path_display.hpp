#pragma once

// Paths are bytes on Linux; messages show them as UTF-8 with invalid bytes replaced.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/quoted_text.hpp"
#include "base/utf8.hpp"

namespace vantu::base {

inline std::string display_path(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

// A file error's text naming its file: "{text} at path \"{path}\"".
inline std::string at_path(std::string_view text, const std::filesystem::path& path) {
    return std::string(text) + " at path " + quoted_text(display_path(path));
}

}  // namespace vantu::base
