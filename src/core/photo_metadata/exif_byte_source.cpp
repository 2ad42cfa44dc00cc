/*
 * Serves exact-length reads at arbitrary offsets, from memory or from a file. Both read_exact
 * versions test the range against the total size first, so a request past the end fails before a
 * byte is copied. The file version keeps one window of the file between calls and replaces it on a
 * miss.
 */
#include "core/photo_metadata/exif_byte_source.hpp"

#include <algorithm>
#include <cstring>

namespace vantu::core::photo_metadata {

namespace {

std::string past_end_text() { return "unexpected end of file"; }

// Subtracting after the first test keeps offset + length from wrapping: size 100, offset 90,
// length 20 compares 20 with 10 and fails.
bool range_fits(std::uint64_t offset, std::size_t length, std::uint64_t size) {
    return offset <= size && length <= size - offset;
}

}  // namespace

std::expected<void, std::string> MemoryByteSource::read_exact(std::uint64_t offset,
                                                              std::span<std::uint8_t> out) {
    if (!range_fits(offset, out.size(), bytes_.size())) return std::unexpected(past_end_text());
    if (!out.empty()) std::memcpy(out.data(), bytes_.data() + offset, out.size());
    return {};
}

std::expected<FileByteSource, std::string> FileByteSource::open(const std::string& path) {
    auto file = platform::ReadableFile::open(path);
    if (!file) return std::unexpected(file.error().message());
    const auto size = file->size();
    if (!size) return std::unexpected(size.error().message());
    return FileByteSource(std::move(*file), *size);
}

std::expected<void, std::string> FileByteSource::read_uncached(std::uint64_t offset,
                                                               std::span<std::uint8_t> out) const {
    const auto got = file_.read_at(offset, std::as_writable_bytes(out));
    if (!got) return std::unexpected(got.error().message());
    // The file may have shrunk since open took its size, so a short read is still possible here.
    if (*got < out.size()) return std::unexpected(past_end_text());
    return {};
}

std::expected<void, std::string> FileByteSource::read_exact(std::uint64_t offset,
                                                            std::span<std::uint8_t> out) {
    if (!range_fits(offset, out.size(), size_)) return std::unexpected(past_end_text());
    if (out.empty()) return {};
    // Large reads bypass the buffer; the rest are served from one aligned 8 KiB window.
    if (out.size() > buffer_capacity) return read_uncached(offset, out);
    // An empty buffer never counts as cached, because out holds at least one byte by now.
    const bool cached = offset >= buffer_offset_ &&
                        offset + out.size() <= buffer_offset_ + buffer_.size();
    if (!cached) {
        buffer_offset_ = offset - offset % buffer_capacity;
        // A read across an aligned boundary starts the window at its own offset: 4 bytes at 8190
        // would end at 8194, past the window 0 to 8192.
        if (offset + out.size() > buffer_offset_ + buffer_capacity) buffer_offset_ = offset;
        const std::uint64_t fill = std::min<std::uint64_t>(buffer_capacity, size_ - buffer_offset_);
        buffer_.resize(fill);
        if (auto filled = read_uncached(buffer_offset_, buffer_); !filled) {
            // A failed fill leaves unknown contents; emptying the buffer makes the next read miss.
            buffer_.clear();
            return filled;
        }
    }
    std::memcpy(out.data(), buffer_.data() + (offset - buffer_offset_), out.size());
    return {};
}

}  // namespace vantu::core::photo_metadata
