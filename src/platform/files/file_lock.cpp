/*
 * Ties an flock to a descriptor owned by the object: open creates the handle, try_lock may then be
 * tried on it, and the destructor's close gives the lock up.
 */
#include "platform/files/file_lock.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <utility>

namespace vantu::platform {

std::expected<FileLock, std::error_code> FileLock::open(const std::filesystem::path& path, LockFileLinks links) {
    const int flags = O_RDWR | O_CREAT | O_CLOEXEC | (links == LockFileLinks::refuse ? O_NOFOLLOW : 0);
    int descriptor;
    do {
        descriptor = ::open(path.c_str(), flags, 0666);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) return std::unexpected(std::error_code(errno, std::system_category()));
    return FileLock(descriptor);
}

// Leaves -1 in the source, so its destructor closes nothing.
FileLock::FileLock(FileLock&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}

FileLock::~FileLock() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

std::expected<bool, std::error_code> FileLock::try_lock(LockMode mode) {
    const int operation = (mode == LockMode::shared ? LOCK_SH : LOCK_EX) | LOCK_NB;
    for (;;) {
        // On a handle already locked in the other mode, flock drops the old lock before trying the
        // new one, so false can mean none is held.
        if (::flock(descriptor_, operation) == 0) return true;
        if (errno == EWOULDBLOCK) return false;
        if (errno != EINTR) return std::unexpected(std::error_code(errno, std::system_category()));
    }
}

}  // namespace vantu::platform
