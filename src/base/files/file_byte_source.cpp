/*
 * Reads a file in order, refilling an internal buffer for small requests and handing large ones
 * directly to the kernel. The unread bytes lie between begin_ and end_, and the file is touched
 * only when that range is empty.
 */
#include "base/files/file_byte_source.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "platform/files/input_file.hpp"

namespace vantu::base {
namespace {

std::string os_text(int error) { return std::system_category().message(error); }

}  // namespace

// A capacity of 0 becomes 1, so every request that isn't empty then goes direct.
FileByteSource::FileByteSource(platform::UniqueFd descriptor, std::size_t capacity)
    : descriptor_(std::move(descriptor)), buffer_(new std::byte[std::max<std::size_t>(capacity, 1)]),
      capacity_(std::max<std::size_t>(capacity, 1)) {}

std::expected<FileByteSource, std::string> FileByteSource::open(const std::filesystem::path& path,
                                                                std::size_t capacity) {
    auto descriptor = platform::open_input_file(path);
    if (!descriptor) return std::unexpected(descriptor.error().message());
    return FileByteSource(std::move(*descriptor), capacity);
}

std::expected<std::size_t, std::string> FileByteSource::read(std::span<std::byte> buffer) {
    if (buffer.empty()) return 0;
    // Buffered bytes come earlier in the file than the descriptor's position, so even a large
    // request drains them first.
    if (begin_ == end_) {
        // Large requests skip the buffer.
        const bool direct = buffer.size() >= capacity_;
        ssize_t count;
        do {
            count = direct ? ::read(descriptor_.get(), buffer.data(), buffer.size())
                           : ::read(descriptor_.get(), buffer_.get(), capacity_);
        } while (count < 0 && errno == EINTR);
        if (count < 0) return std::unexpected(os_text(errno));
        if (direct) return static_cast<std::size_t>(count);
        begin_ = 0;
        end_ = static_cast<std::size_t>(count);
        if (count == 0) return 0;
    }
    // May give less than was asked: with 100 bytes left, a request for 300 gets 100.
    const std::size_t count = std::min(buffer.size(), end_ - begin_);
    std::memcpy(buffer.data(), buffer_.get() + begin_, count);
    begin_ += count;
    return count;
}

}  // namespace vantu::base
