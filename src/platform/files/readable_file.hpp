#pragma once

// A file opened for reading by offset (pread), so several workers can read one file at once.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <system_error>
#include <utility>

#include "platform/files/unique_fd.hpp"

namespace vantu::platform {

class ReadableFile {
public:
    // Opens a regular file by the rule of open_input_file, whose errors it gives.
    static std::expected<ReadableFile, std::error_code> open(const std::filesystem::path& path);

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
    explicit ReadableFile(UniqueFd descriptor) : descriptor_(std::move(descriptor)) {}
    UniqueFd descriptor_;
};

}  // namespace vantu::platform
