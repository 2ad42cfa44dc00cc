/*
 * Pins the byte form of variable-length integers and the limits of reading them back. Values are
 * written, compared as hex text and read again, and hand-made byte strings then probe the reader's
 * width limit and its two kinds of failure.
 */
#include "base/leb128.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vantu::base {
namespace {

std::string hex(const std::vector<std::byte>& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (std::byte b : bytes) {
        text += digits[static_cast<unsigned>(b) >> 4];
        text += digits[static_cast<unsigned>(b) & 15];
    }
    return text;
}

std::vector<std::byte> bytes_of(std::initializer_list<unsigned> values) {
    std::vector<std::byte> out;
    for (unsigned v : values) out.push_back(static_cast<std::byte>(v));
    return out;
}

TEST(Leb128, WritesLowestGroupFirst) {
    // 300 is binary 10 0101100. The low seven bits, 0x2c, go first with the continuation bit set,
    // giving ac, and the remaining 2 follows as 02.
    const std::pair<std::uint64_t, std::string> cases[] = {
        {0, "00"},         {127, "7f"},           {128, "8001"},
        {300, "ac02"},     {16384, "808001"},     {4294967295u, "ffffffff0f"},
        {18446744073709551615u, "ffffffffffffffffff01"},
    };
    for (const auto& [value, expected] : cases) {
        std::vector<std::byte> buffer;
        write_varint_u64(buffer, value);
        EXPECT_EQ(hex(buffer), expected) << value;
        std::size_t at = 0;
        const auto read = read_varint(buffer, at, 64);
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(*read, value);
        // The reader moves `at` past the bytes it consumed, so a caller can go on with the next
        // field from there.
        EXPECT_EQ(at, buffer.size());
    }
}

TEST(Leb128, LengthPrefixedBytes) {
    std::vector<std::byte> buffer;
    write_length_prefixed_bytes(buffer, bytes_of({1, 2, 3}));
    EXPECT_EQ(hex(buffer), "03010203");
}

TEST(Leb128, ReadingStopsAtTheTypesWidth) {
    struct Case {
        std::vector<std::byte> bytes;
        unsigned bits;
        std::optional<std::uint64_t> value;
        VarintFault fault;
    };
    // Four groups fill 28 bits, so the fifth byte of a 32-bit value has room for four more: 0x0f
    // fits, 0x10 would set bit 32. The tenth byte of a 64-bit value has room for bit 63 alone, so
    // 0x02 fails. Zero padding is accepted within five bytes, as in 81 80 80 80 00 for 1, but a
    // sixth byte is refused even if all groups are zero.
    const Case cases[] = {
        {bytes_of({0xff, 0xff, 0xff, 0xff, 0x0f}), 32, 4294967295u, {}},
        {bytes_of({0xff, 0xff, 0xff, 0xff, 0x10}), 32, std::nullopt, VarintFault::unterminated},
        {bytes_of({0x80, 0x80, 0x80, 0x80, 0x80, 0x00}), 32, std::nullopt, VarintFault::unterminated},
        {bytes_of({0x81, 0x80, 0x80, 0x80, 0x00}), 32, 1, {}},
        {bytes_of({0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x02}), 64, std::nullopt,
         VarintFault::unterminated},
        {bytes_of({0x80}), 64, std::nullopt, VarintFault::end_of_input},
        {bytes_of({}), 32, std::nullopt, VarintFault::end_of_input},
    };
    for (const Case& c : cases) {
        std::size_t at = 0;
        const auto read = read_varint(c.bytes, at, c.bits);
        if (c.value) {
            ASSERT_TRUE(read.has_value());
            EXPECT_EQ(*read, *c.value);
        } else {
            ASSERT_FALSE(read.has_value());
            EXPECT_EQ(read.error(), c.fault);
        }
    }
}

}  // namespace
}  // namespace vantu::base
