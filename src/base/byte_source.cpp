/*
 * Calls the source again on the unfilled tail after each short read; an empty buffer succeeds
 * without touching the source.
 */
#include "base/byte_source.hpp"

namespace vantu::base {

std::expected<void, std::string> read_exact(ByteSource& source, std::span<std::byte> buffer) {
    while (!buffer.empty()) {
        auto count = source.read(buffer);
        if (!count) return std::unexpected(std::move(count).error());
        if (*count == 0) return std::unexpected(std::string("unexpected end of data"));
        buffer = buffer.subspan(*count);
    }
    return {};
}

}  // namespace vantu::base
