/*
 * Creates files that must be new and wraps one in a sink that owns its descriptor. A descriptor of
 * -1 marks an object that was moved from or closed, and the destructor then has nothing to do.
 */
#include "base/files/exclusive_file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <utility>

#include "platform/files/descriptor_write.hpp"

namespace vantu::base {

// The caller owns the returned descriptor and must close it.
std::expected<int, std::error_code> open_new_file(const std::filesystem::path& path, int flags, mode_t mode) {
    int descriptor;
    do {
        descriptor = ::open(path.c_str(), flags | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) return std::unexpected(std::error_code(errno, std::system_category()));
    return descriptor;
}

std::expected<ExclusiveFile, std::error_code> ExclusiveFile::create(const std::filesystem::path& path) {
    const auto descriptor = open_new_file(path, O_WRONLY | O_NOFOLLOW, 0600);
    if (!descriptor) return std::unexpected(descriptor.error());
    return ExclusiveFile(*descriptor);
}

ExclusiveFile::ExclusiveFile(ExclusiveFile&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}

ExclusiveFile::~ExclusiveFile() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

std::expected<void, std::error_code> ExclusiveFile::write(std::span<const std::byte> bytes) {
    return platform::write_all_to_descriptor(descriptor_, bytes);
}

std::expected<void, std::error_code> ExclusiveFile::close() {
    // The member becomes -1 before the outcome is known, so the destructor never repeats a failed
    // close on a number that may already be reused.
    if (::close(std::exchange(descriptor_, -1)) != 0) return std::unexpected(std::error_code(errno, std::system_category()));
    return {};
}

}  // namespace vantu::base
