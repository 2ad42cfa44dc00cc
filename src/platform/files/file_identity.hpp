#pragma once

// What tells whether a file changed since it was last seen: its size and modification time.

#include <cstdint>
#include <filesystem>
#include <optional>

namespace vantu::platform {

struct FileIdentity {
    std::uint64_t size;
    std::uint64_t modified_seconds;      // since 1970-01-01 UTC
    std::uint32_t modified_nanoseconds;  // within that second
    bool operator==(const FileIdentity&) const = default;
};

// None when the metadata cannot be read or the modification time lies before 1970.
// Symbolic links are followed.
std::optional<FileIdentity> read_file_identity(const std::filesystem::path& path);

}  // namespace vantu::platform
