/*
 * Replaces the empty parent of a bare file name, since an empty path names no folder to system
 * calls.
 */
#include "platform/files/containing_folder.hpp"

namespace vantu::platform {

std::filesystem::path containing_folder(const std::filesystem::path& path) {
    std::filesystem::path folder = path.parent_path();
    return folder.empty() ? std::filesystem::path(".") : folder;
}

}  // namespace vantu::platform
