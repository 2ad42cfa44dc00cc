#pragma once

// An exclusive advisory lock on a whole file (flock), shared by every process that opens the
// same lock file; closing the handle releases it, also when the process ends.

#include <expected>
#include <filesystem>
#include <system_error>

namespace vantu::platform {

class FileLock {
public:
    // Opens the lock file for reading and writing, creating it when it does not exist and
    // leaving an existing file's content unchanged. The lock is not taken yet.
    static std::expected<FileLock, std::error_code> open(const std::filesystem::path& path);

    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&&) = delete;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

    // Takes the exclusive lock without waiting: false when another handle holds it.
    std::expected<bool, std::error_code> try_lock();

private:
    explicit FileLock(int descriptor) : descriptor_(descriptor) {}
    int descriptor_ = -1;
};

}  // namespace vantu::platform
