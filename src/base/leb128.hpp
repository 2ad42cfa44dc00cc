#pragma once

// Unsigned LEB128 varints: 7 bits per byte, lowest group first, the high bit set on every
// byte but the last. The compact binary records of the object catalog and of the live-stack
// context use them for integers, lengths and counts.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

namespace vantu::base {

// Appends 1 to 10 bytes.
inline void write_varint_u64(std::vector<std::byte>& buffer, std::uint64_t value) {
    while (value >= 128) {
        buffer.push_back(static_cast<std::byte>((value & 127) | 128));
        value >>= 7;
    }
    buffer.push_back(static_cast<std::byte>(value));
}

// The byte count as a varint, then the bytes.
inline void write_length_prefixed_bytes(std::vector<std::byte>& buffer, std::span<const std::byte> bytes) {
    write_varint_u64(buffer, bytes.size());
    buffer.insert(buffer.end(), bytes.begin(), bytes.end());
}

enum class VarintFault {
    end_of_input,    // the bytes end inside the varint
    unterminated,    // more bytes, or higher bits, than a value of the type can hold
};

// Reads one varint of at most `bits` (32 or 64) bits at bytes[at], advancing `at` past it.
// A u32 takes at most 5 bytes with a fifth byte of at most 15, a u64 at most 10 with a
// tenth byte of at most 1.
inline std::expected<std::uint64_t, VarintFault> read_varint(std::span<const std::byte> bytes, std::size_t& at,
                                                             unsigned bits) {
    const unsigned max_bytes = (bits + 6) / 7;
    std::uint64_t value = 0;
    for (unsigned i = 0; i < max_bytes; ++i) {
        if (at >= bytes.size()) return std::unexpected(VarintFault::end_of_input);
        const auto byte = static_cast<std::uint8_t>(bytes[at++]);
        if (i == max_bytes - 1) {
            if (byte >> (bits - 7 * i) != 0) return std::unexpected(VarintFault::unterminated);
            return value | (std::uint64_t{byte} << (7 * i));
        }
        value |= std::uint64_t{byte & 127u} << (7 * i);
        if ((byte & 128) == 0) return value;
    }
    return std::unexpected(VarintFault::unterminated);
}

}  // namespace vantu::base
