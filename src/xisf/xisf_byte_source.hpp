#pragma once

// The stored bytes of one data block, delivered in order: a byte range of an open file, or
// bytes decoded from the header's text.

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/files/readable_file.hpp"
#include "xisf/xisf_checksum.hpp"
#include "xisf/xisf_error.hpp"

namespace vantu::xisf {

class BlockByteSource {
public:
    static BlockByteSource file_range(const platform::ReadableFile& file, std::uint64_t position, std::uint64_t size) {
        return BlockByteSource(&file, position, size, {});
    }
    static BlockByteSource memory(std::span<const std::byte> bytes) { return BlockByteSource(nullptr, 0, bytes.size(), bytes); }

    // Fills `buffer` with the next bytes; fewer only at the block's end (the file's end also
    // ends it early).
    XisfResult<std::size_t> read(std::span<std::byte> buffer);

    // The bytes `offset` past the current position, without moving on or feeding the
    // checksum; fewer only at the block's end. Safe to call from several threads at once.
    XisfResult<std::size_t> read_ahead(std::uint64_t offset, std::span<std::byte> buffer) const;

    std::uint64_t remaining() const { return remaining_; }
    bool feeds_checksum() const { return checksum_ != nullptr; }

    // Every byte delivered from now on is also fed to `checksum`.
    void feed(BlockChecksum* checksum) { checksum_ = checksum; }

private:
    BlockByteSource(const platform::ReadableFile* file, std::uint64_t position, std::uint64_t size,
                    std::span<const std::byte> bytes)
        : file_(file), position_(position), remaining_(size), bytes_(bytes) {}

    const platform::ReadableFile* file_;
    std::uint64_t position_;
    std::uint64_t remaining_;
    std::span<const std::byte> bytes_;
    BlockChecksum* checksum_ = nullptr;
};

}  // namespace vantu::xisf
