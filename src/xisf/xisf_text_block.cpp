// Base64 and Base16 text of inline and embedded data blocks.
#include "xisf/xisf_block.hpp"

#include "base/hex_digit.hpp"
#include "base/utf8.hpp"
#include "base/white_space.hpp"

namespace vantu::xisf {

namespace {

// Blanks may stand anywhere in the text, even between the two digits of one Base16 byte.
bool is_skipped_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

XisfResult<std::vector<std::byte>> decode_base64(std::string_view text) {
    const auto refuse = [] { return std::unexpected(XisfError::malformed("invalid Base64 data block")); };
    std::vector<std::byte> bytes;
    // Four characters make three bytes; the extra 3 covers a last, incomplete group, so the vector
    // does not grow while decoding.
    bytes.reserve(text.size() / 4 * 3 + 3);
    std::uint32_t bits = 0;
    int bit_count = 0;
    std::size_t characters = 0;  // data characters, to find a dangling one
    bool padded = false;
    for (const char c : text) {
        if (is_skipped_blank(c)) continue;
        if (c == '=') {
            padded = true;
            continue;
        }
        const int value = base64_value(c);
        // Once a '=' has been seen, only blanks and more '=' may follow.
        if (value < 0 || padded) return refuse();
        ++characters;
        // Old bits are never cleared; they drift off the top, and only the low bit_count bits, at
        // most 12, still matter. For "TQ==", 19 and 16 give 1232 with 12 bits, and 1232 >> 4 is
        // the byte 77.
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        bit_count += 6;
        if (bit_count >= 8) {
            bit_count -= 8;
            bytes.push_back(static_cast<std::byte>((bits >> bit_count) & 0xFF));
        }
    }
    // One character left over holds 6 bits, too few for a byte. Two or three left over have
    // already given one or two bytes.
    if (characters % 4 == 1) return refuse();
    return bytes;
}

XisfResult<std::vector<std::byte>> decode_base16(std::string_view text) {
    const auto refuse = [] { return std::unexpected(XisfError::malformed("invalid Base16 data block")); };
    std::vector<std::byte> bytes;
    bytes.reserve(text.size() / 2);
    // The first digit of a pair waits here, -1 when none does; a digit still waiting at the end
    // means an odd count.
    int high = -1;
    for (const char c : text) {
        if (is_skipped_blank(c)) continue;
        const int value = base::hex_digit_value(c);
        if (value < 0) return refuse();
        if (high < 0) {
            high = value;
        } else {
            bytes.push_back(static_cast<std::byte>(high << 4 | value));
            high = -1;
        }
    }
    if (high >= 0) return refuse();
    return bytes;
}

}  // namespace

XisfResult<std::vector<std::byte>> decode_text_block(std::string_view text, std::string_view encoding) {
    // The encoding name is trimmed but compared in lower case only.
    encoding = base::trim_white_space(encoding);
    if (encoding == "base64") return decode_base64(text);
    if (encoding == "hex") return decode_base16(text);
    return std::unexpected(XisfError::unsupported("data block encoding " + std::string(encoding)));
}

}  // namespace vantu::xisf
