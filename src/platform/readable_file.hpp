#pragma once

// A file opened for reading by offset (pread), so several workers can read one file at once.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <system_error>

namespace vantu::platform {

class ReadableFile {
public:
    static std::expected<ReadableFile, std::error_code> open(const std::filesystem::path& path);

    // As open, for files a document names: opened without blocking (a FIFO or device never
    // stalls the open) and refused with std::errc::operation_not_supported unless it is a
    // regular file.
    static std::expected<ReadableFile, std::error_code> open_regular(const std::filesystem::path& path);

    ReadableFile(ReadableFile&& other) noexcept;
    ReadableFile& operator=(ReadableFile&& other) noexcept;
    ReadableFile(const ReadableFile&) = delete;
    ReadableFile& operator=(const ReadableFile&) = delete;
    ~ReadableFile();

    // Fills `buffer` from `offset` on; returns fewer bytes only when the file ends first.
    // Interrupted reads are retried. Safe to call from several threads at once.
    std::expected<std::size_t, std::error_code> read_at(std::uint64_t offset,
                                                        std::span<std::byte> buffer) const;

    // The file's current length in bytes.
    std::expected<std::uint64_t, std::error_code> size() const;

    // Tells the kernel that [offset, offset + length) will be read soon, so that pages it does
    // not hold are read in the background. Only a hint: nothing is reported.
    void prefetch(std::uint64_t offset, std::uint64_t length) const noexcept;

private:
    explicit ReadableFile(int descriptor) : descriptor_(descriptor) {}
    int descriptor_ = -1;
};

}  // namespace vantu::platform
