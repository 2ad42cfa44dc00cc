#pragma once

// A file read from start to end through a buffer of the caller's size.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "base/byte_source.hpp"

namespace vantu::base {

class FileByteSource final : public ByteSource {
public:
    // Fails with the operating system's description.
    static std::expected<FileByteSource, std::string> open(const std::filesystem::path& path, std::size_t capacity);

    FileByteSource(FileByteSource&& other) noexcept;
    FileByteSource& operator=(FileByteSource&&) = delete;
    ~FileByteSource();

    std::expected<std::size_t, std::string> read(std::span<std::byte> buffer) override;

private:
    FileByteSource(int descriptor, std::size_t capacity);

    int descriptor_ = -1;
    std::unique_ptr<std::byte[]> buffer_;
    std::size_t capacity_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

}  // namespace vantu::base
