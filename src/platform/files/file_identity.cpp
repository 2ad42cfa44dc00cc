/*
 * Takes size and modification time from a single stat call.
 */
#include "platform/files/file_identity.hpp"

#include <sys/stat.h>

namespace vantu::platform {

std::optional<FileIdentity> read_file_identity(const std::filesystem::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return std::nullopt;
    // Both fields are signed in stat; a negative one would become a huge number in the casts
    // below.
    if (status.st_mtim.tv_sec < 0 || status.st_size < 0) return std::nullopt;
    return FileIdentity{static_cast<std::uint64_t>(status.st_size), static_cast<std::uint64_t>(status.st_mtim.tv_sec),
                        static_cast<std::uint32_t>(status.st_mtim.tv_nsec)};
}

}  // namespace vantu::platform
