#pragma once

// Random-access byte input for the EXIF reader: a file read through an 8 KiB buffer (so
// small reads near each other cost one system call and a TIFF file is seeked, never read
// whole) or a block already in memory.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/files/readable_file.hpp"

namespace vantu::core::photo_metadata {

class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Total length in bytes.
    virtual std::uint64_t size() const = 0;
    // Fills `out` from `offset`; fails with a one-line description on an I/O error or when
    // the range runs past the end.
    virtual std::expected<void, std::string> read_exact(std::uint64_t offset,
                                                        std::span<std::uint8_t> out) = 0;
};

class MemoryByteSource final : public ByteSource {
public:
    explicit MemoryByteSource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::uint64_t size() const override { return bytes_.size(); }
    std::expected<void, std::string> read_exact(std::uint64_t offset,
                                                std::span<std::uint8_t> out) override;

private:
    std::span<const std::uint8_t> bytes_;
};

class FileByteSource final : public ByteSource {
public:
    // Opens `path` for reading; the error is the system's description of the failure.
    static std::expected<FileByteSource, std::string> open(const std::string& path);

    std::uint64_t size() const override { return size_; }
    std::expected<void, std::string> read_exact(std::uint64_t offset,
                                                std::span<std::uint8_t> out) override;

private:
    static constexpr std::size_t buffer_capacity = 8192;

    FileByteSource(platform::ReadableFile file, std::uint64_t size) : file_(std::move(file)), size_(size) {}
    std::expected<void, std::string> read_uncached(std::uint64_t offset,
                                                   std::span<std::uint8_t> out) const;

    platform::ReadableFile file_;
    std::uint64_t size_;
    std::vector<std::uint8_t> buffer_;
    std::uint64_t buffer_offset_ = 0;  // file offset of buffer_[0]; buffer_ may be short
};

}  // namespace vantu::core::photo_metadata
