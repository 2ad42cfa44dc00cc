/*
 * Makes a uniquely named temporary directory and ties its removal to the object's lifetime.
 */
#include "platform/files/scratch_directory.hpp"

#include <stdlib.h>

#include <cerrno>
#include <string>

namespace vantu::platform {

std::expected<ScratchDirectory, std::error_code> ScratchDirectory::create() {
    std::error_code error;
    const std::filesystem::path base = std::filesystem::temp_directory_path(error);
    if (error) return std::unexpected(error);
    std::string pattern = (base / ".tmpXXXXXX").native();
    // mkdtemp overwrites the six X's in place, so the string must be writable and holds the real
    // path afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(std::error_code(errno, std::generic_category()));
    return ScratchDirectory(std::filesystem::path(std::move(pattern)));
}

ScratchDirectory::~ScratchDirectory() {
    // A moved-from object has an empty path and removes nothing.
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);  // removes links themselves, never what they name
}

}  // namespace vantu::platform
