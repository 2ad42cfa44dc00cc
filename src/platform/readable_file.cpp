/*
 * Wraps a read-only POSIX descriptor in an object that owns it and closes it once. Both ways of
 * opening check the kind of file with fstat on the descriptor already held, not on the path, so
 * the check and later reads concern the same file. Reads pass their own offset to pread and never
 * move a shared file position, which lets threads use one object together.
 */
#include "platform/readable_file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace vantu::platform {

namespace {
std::error_code last_error() { return {errno, std::system_category()}; }
}  // namespace

std::expected<ReadableFile, std::error_code> ReadableFile::open(const std::filesystem::path& path) {
    int descriptor;
    do {
        descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) return std::unexpected(last_error());
    struct stat info;
    std::error_code error;
    if (::fstat(descriptor, &info) != 0) error = last_error();
    else if (S_ISDIR(info.st_mode)) error = std::make_error_code(std::errc::is_a_directory);
    // The error was taken from errno before this close, which may overwrite errno.
    if (error) {
        ::close(descriptor);
        return std::unexpected(error);
    }
    return ReadableFile(descriptor);
}

std::expected<ReadableFile, std::error_code> ReadableFile::open_regular(const std::filesystem::path& path) {
    int descriptor;
    do {
        // O_NOCTTY keeps a terminal named by the path from becoming the process's controlling
        // terminal.
        descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) return std::unexpected(last_error());
    struct stat info;
    std::error_code error;
    if (::fstat(descriptor, &info) != 0) error = last_error();
    else if (!S_ISREG(info.st_mode)) error = std::make_error_code(std::errc::operation_not_supported);
    if (error) {
        ::close(descriptor);
        return std::unexpected(error);
    }
    return ReadableFile(descriptor);
}

// The source is left with -1, which its destructor skips, so the descriptor has one owner.
ReadableFile::ReadableFile(ReadableFile&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)) {}

ReadableFile& ReadableFile::operator=(ReadableFile&& other) noexcept {
    // Without this test, self-assignment would close the descriptor and then keep its stale
    // number.
    if (this != &other) {
        if (descriptor_ >= 0) ::close(descriptor_);
        descriptor_ = std::exchange(other.descriptor_, -1);
    }
    return *this;
}

ReadableFile::~ReadableFile() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

std::expected<std::size_t, std::error_code> ReadableFile::read_at(std::uint64_t offset,
                                                                  std::span<std::byte> buffer) const {
    std::size_t filled = 0;
    while (filled < buffer.size()) {
        // pread may return less than asked: for 100 bytes at offset 1000, a first read of 60 makes
        // the next ask for 40 at 1060.
        const ssize_t got = ::pread(descriptor_, buffer.data() + filled, buffer.size() - filled,
                                    static_cast<off_t>(offset + filled));
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_error());
        }
        // Zero means the end of the file, so the short count is returned as a success.
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    return filled;
}

void ReadableFile::prefetch(std::uint64_t offset, std::uint64_t length) const noexcept {
    if (length == 0) return;  // to the kernel, a length of 0 means the rest of the file
    (void)::posix_fadvise(descriptor_, static_cast<off_t>(offset), static_cast<off_t>(length), POSIX_FADV_WILLNEED);
}

std::expected<std::uint64_t, std::error_code> ReadableFile::size() const {
    struct stat info;
    if (::fstat(descriptor_, &info) != 0) return std::unexpected(last_error());
    return static_cast<std::uint64_t>(info.st_size);
}

}  // namespace vantu::platform
