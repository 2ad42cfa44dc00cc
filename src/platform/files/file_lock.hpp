#pragma once

// A shared or exclusive advisory lock on a whole file (flock), seen by every process that
// opens the same lock file; closing the handle releases it, also when the process ends. Each
// open handle locks on its own, so two handles in one process also exclude each other.

#include <expected>
#include <filesystem>
#include <system_error>

namespace vantu::platform {

enum class LockMode { shared, exclusive };

// Whether a lock file that is a symbolic link is followed or refused (ELOOP); a directory
// others may write to should refuse links.
enum class LockFileLinks { follow, refuse };

class FileLock {
public:
    // Opens the lock file for reading and writing, creating it when it does not exist and
    // leaving an existing file's content unchanged. The lock is not taken yet.
    static std::expected<FileLock, std::error_code> open(const std::filesystem::path& path,
                                                          LockFileLinks links = LockFileLinks::follow);

    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&&) = delete;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

    // Takes the lock without waiting: false when another handle holds a conflicting one.
    std::expected<bool, std::error_code> try_lock(LockMode mode = LockMode::exclusive);

private:
    explicit FileLock(int descriptor) : descriptor_(descriptor) {}
    int descriptor_ = -1;
};

}  // namespace vantu::platform
