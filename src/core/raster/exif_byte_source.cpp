/*
 * Serves exact byte ranges from memory or from a file: a read fills the whole output or returns an
 * error text. Both kinds check the range against a known size first. The file source then goes
 * through a small buffer that is replaced on a miss, so the many short, nearby reads of a
 * directory walk cost few system calls. It owns its descriptor from open() until its destructor.
 */
#include "core/raster/exif_byte_source.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantu::core::raster {

namespace {

std::string system_error_text(int code) { return std::strerror(code); }

std::string past_end_text() { return "unexpected end of file"; }

// Compares by subtraction, so offset plus length cannot wrap around.
bool range_fits(std::uint64_t offset, std::size_t length, std::uint64_t size) {
    return offset <= size && length <= size - offset;
}

}  // namespace

std::expected<void, std::string> MemoryByteSource::read_exact(std::uint64_t offset,
                                                              std::span<std::uint8_t> out) {
    if (!range_fits(offset, out.size(), bytes_.size())) return std::unexpected(past_end_text());
    // An empty span may have a null data pointer, which memcpy must not be given even for 0 bytes.
    if (!out.empty()) std::memcpy(out.data(), bytes_.data() + offset, out.size());
    return {};
}

std::expected<FileByteSource, std::string> FileByteSource::open(const std::string& path) {
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return std::unexpected(system_error_text(errno));
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) {
        // Saved first because close() may overwrite errno.
        const int code = errno;
        ::close(descriptor);
        return std::unexpected(system_error_text(code));
    }
    // Opening a directory read-only succeeds on POSIX systems, so it has to be refused here
    // instead of failing at the first read.
    if (S_ISDIR(status.st_mode)) {
        ::close(descriptor);
        return std::unexpected(system_error_text(EISDIR));
    }
    return FileByteSource(descriptor, static_cast<std::uint64_t>(status.st_size));
}

FileByteSource::FileByteSource(int descriptor, std::uint64_t size)
    : descriptor_(descriptor), size_(size) {}

// Leaves -1 in the source object, so that only the new owner closes the descriptor.
FileByteSource::FileByteSource(FileByteSource&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)),
      size_(other.size_),
      buffer_(std::move(other.buffer_)),
      buffer_offset_(other.buffer_offset_) {}

FileByteSource::~FileByteSource() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

std::expected<void, std::string> FileByteSource::read_uncached(
    std::uint64_t offset, std::span<std::uint8_t> out) const {
    std::size_t done = 0;
    // pread may deliver fewer bytes than asked for, so the loop continues from what is done. A
    // call interrupted by a signal is repeated.
    while (done < out.size()) {
        const ssize_t got = ::pread(descriptor_, out.data() + done, out.size() - done,
                                    static_cast<off_t>(offset + done));
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(system_error_text(errno));
        }
        // Reached when the file has become shorter than the size recorded at open; without this
        // check the loop would never end.
        if (got == 0) return std::unexpected(past_end_text());
        done += static_cast<std::size_t>(got);
    }
    return {};
}

std::expected<void, std::string> FileByteSource::read_exact(std::uint64_t offset,
                                                            std::span<std::uint8_t> out) {
    if (!range_fits(offset, out.size(), size_)) return std::unexpected(past_end_text());
    if (out.empty()) return {};
    // Large reads bypass the buffer; the rest are served from one aligned 8 KiB window.
    if (out.size() > buffer_capacity) return read_uncached(offset, out);
    // The whole request must lie in the window. An emptied buffer never matches, since out holds
    // at least one byte here.
    const bool cached = offset >= buffer_offset_ &&
                        offset + out.size() <= buffer_offset_ + buffer_.size();
    if (!cached) {
        buffer_offset_ = offset - offset % buffer_capacity;
        // A request that crosses the aligned window's end gets a window starting at its own
        // offset. With 8192-byte windows, 12 bytes at 10000 load from 8192, but 12 bytes at 16380
        // would pass 16384 and load from 16380.
        if (offset + out.size() > buffer_offset_ + buffer_capacity) buffer_offset_ = offset;
        const std::uint64_t fill = std::min<std::uint64_t>(buffer_capacity, size_ - buffer_offset_);
        buffer_.resize(fill);
        if (auto filled = read_uncached(buffer_offset_, buffer_); !filled) {
            // The buffer may be partly overwritten and buffer_offset_ has already moved, so it is
            // emptied to keep later reads from taking it as cached.
            buffer_.clear();
            return filled;
        }
    }
    std::memcpy(out.data(), buffer_.data() + (offset - buffer_offset_), out.size());
    return {};
}

}  // namespace vantu::core::raster
