/*
 * Keeps one descriptor and gives every read its own offset, so no file position is shared between
 * callers. Opening is left to open_input_file; the remaining calls work on the descriptor, not the
 * path.
 */
#include "platform/files/readable_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files/input_file.hpp"

namespace vantu::platform {

namespace {
std::error_code last_error() { return {errno, std::system_category()}; }
}  // namespace

std::expected<ReadableFile, std::error_code> ReadableFile::open(const std::filesystem::path& path) {
    auto descriptor = open_input_file(path);
    if (!descriptor) return std::unexpected(descriptor.error());
    return ReadableFile(std::move(*descriptor));
}

std::expected<std::size_t, std::error_code> ReadableFile::read_at(std::uint64_t offset,
                                                                  std::span<std::byte> buffer) const {
    std::size_t filled = 0;
    // One pread may return less than asked. For 100 bytes at offset 50, a first read of 60 leaves
    // 40 to fetch at offset 110; if the file ends there, 60 is returned. An empty buffer returns 0
    // without a system call.
    while (filled < buffer.size()) {
        const ssize_t got = ::pread(descriptor_.get(), buffer.data() + filled, buffer.size() - filled,
                                    static_cast<off_t>(offset + filled));
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_error());
        }
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    return filled;
}

void ReadableFile::prefetch(std::uint64_t offset, std::uint64_t length) const noexcept {
    if (length == 0) return;  // to the kernel, a length of 0 means the rest of the file
    (void)::posix_fadvise(descriptor_.get(), static_cast<off_t>(offset), static_cast<off_t>(length),
                          POSIX_FADV_WILLNEED);
}

std::expected<std::uint64_t, std::error_code> ReadableFile::size() const {
    struct stat info;
    // Asked anew on each call, so a file that grows or shrinks shows its new length.
    if (::fstat(descriptor_.get(), &info) != 0) return std::unexpected(last_error());
    return static_cast<std::uint64_t>(info.st_size);
}

}  // namespace vantu::platform
