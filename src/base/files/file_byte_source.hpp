#pragma once

// A file read from start to end through a buffer of the caller's size.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "base/byte_source.hpp"
#include "platform/files/unique_fd.hpp"

namespace vantu::base {

class FileByteSource final : public ByteSource {
public:
    // Opens a regular file by the rule of platform::open_input_file; fails with the error's
    // description.
    static std::expected<FileByteSource, std::string> open(const std::filesystem::path& path, std::size_t capacity);

    std::expected<std::size_t, std::string> read(std::span<std::byte> buffer) override;

private:
    FileByteSource(platform::UniqueFd descriptor, std::size_t capacity);

    platform::UniqueFd descriptor_;
    std::unique_ptr<std::byte[]> buffer_;
    std::size_t capacity_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

}  // namespace vantu::base
