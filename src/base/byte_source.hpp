#pragma once

// Where readers take their bytes from: a file, a buffer in memory, or a decoder in front of
// either. Errors are display texts, since decoders have no operating-system code to give.

#include <cstddef>
#include <cstring>
#include <expected>
#include <span>
#include <string>

namespace vantu::base {

class ByteSource {
public:
    // Fills the front of `buffer` with at least one byte, or gives 0 at the end of the data.
    virtual std::expected<std::size_t, std::string> read(std::span<std::byte> buffer) = 0;

protected:
    ~ByteSource() = default;
};

class MemoryByteSource final : public ByteSource {
public:
    explicit MemoryByteSource(std::span<const std::byte> bytes) : bytes_(bytes) {}

    std::expected<std::size_t, std::string> read(std::span<std::byte> buffer) override {
        const std::size_t count = std::min(buffer.size(), bytes_.size());
        if (count != 0) std::memcpy(buffer.data(), bytes_.data(), count);
        bytes_ = bytes_.subspan(count);
        return count;
    }

private:
    std::span<const std::byte> bytes_;
};

// Reads exactly buffer.size() bytes; a source that ends first fails with "unexpected end of
// data".
std::expected<void, std::string> read_exact(ByteSource& source, std::span<std::byte> buffer);

}  // namespace vantu::base
