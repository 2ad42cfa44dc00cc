#pragma once

// A whole file mapped read-only. The file descriptor is closed once the map exists; the
// mapping stays valid until the object is destroyed.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>

namespace vantu::platform {

class ReadOnlyMemoryMap {
public:
    // Maps a regular file opened by the rule of open_input_file, whose errors it gives
    // besides the system's errors of mapping.
    static std::expected<ReadOnlyMemoryMap, std::error_code> map_file(const std::filesystem::path& path);
    // The same with the error's description alone.
    static std::expected<ReadOnlyMemoryMap, std::string> open(const std::filesystem::path& path);

    ReadOnlyMemoryMap(ReadOnlyMemoryMap&& other) noexcept;
    ReadOnlyMemoryMap& operator=(ReadOnlyMemoryMap&& other) noexcept;
    ReadOnlyMemoryMap(const ReadOnlyMemoryMap&) = delete;
    ReadOnlyMemoryMap& operator=(const ReadOnlyMemoryMap&) = delete;
    ~ReadOnlyMemoryMap();

    // The mapped bytes; empty for an empty file. The start is page-aligned.
    std::span<const std::byte> bytes() const { return {data_, size_}; }
    std::size_t size() const { return size_; }

private:
    ReadOnlyMemoryMap(const std::byte* data, std::size_t size) : data_(data), size_(size) {}

    const std::byte* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace vantu::platform
