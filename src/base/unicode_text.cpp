/*
 * Turns arbitrary bytes into valid UTF-8, and strips Unicode white space from text that is already
 * valid. Decoding consumes the input one sequence at a time, and the sign of the measured length
 * decides between copying the bytes and substituting U+FFFD. The trimmers only narrow a view, so
 * their result points into the caller's buffer and lives no longer than it. They take character
 * lengths from lead bytes without checking the rest, so raw bytes must be decoded first.
 */
#include "base/unicode_text.hpp"

#include <cstdint>

namespace vantu::base {

namespace {

// Length of the valid UTF-8 sequence at the start of `bytes`, or the length of its maximal
// invalid prefix as a negative number (at least 1 byte).
int sequence_length(std::string_view bytes) {
    const auto at = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
    // Reads the first byte unconditionally, so `bytes` must not be empty; the decoding loop checks
    // that before each call.
    const std::uint8_t lead = at(0);
    if (lead < 0x80) return 1;
    int length;
    std::uint8_t second_low = 0x80, second_high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) second_low = 0xA0;
        if (lead == 0xED) second_high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) second_low = 0x90;
        if (lead == 0xF4) second_high = 0x8F;
    } else {
        return -1;
    }
    for (int i = 1; i < length; ++i) {
        // The `i` bytes accepted so far form the invalid prefix. For E2 82 41 the mismatch comes
        // at i = 2, so -2 is returned: one U+FFFD replaces E2 82, and 41 is read afresh as "A".
        if (static_cast<std::size_t>(i) >= bytes.size()) return -i;
        const std::uint8_t next = at(i);
        const std::uint8_t low = i == 1 ? second_low : 0x80;
        const std::uint8_t high = i == 1 ? second_high : 0xBF;
        if (next < low || next > high) return -i;
    }
    return length;
}

bool is_whitespace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Decodes the one- to three-byte sequence starting at `text[i]` (whitespace never needs four).
char32_t decode_at(std::string_view text, std::size_t i, std::size_t length) {
    const auto byte = [&](std::size_t k) { return static_cast<char32_t>(static_cast<std::uint8_t>(text[i + k])); };
    switch (length) {
        case 1: return byte(0);
        case 2: return ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
        case 3: return ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
        default: return 0xFFFD;
    }
}

std::size_t lead_length(std::uint8_t lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    return 2;
}

}  // namespace

std::string decode_utf8_lossy(std::string_view bytes) {
    std::string out;
    // Only a starting size: one invalid byte becomes three, so the result can outgrow it.
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        const int length = sequence_length(bytes);
        if (length > 0) {
            out.append(bytes.substr(0, static_cast<std::size_t>(length)));
            bytes.remove_prefix(static_cast<std::size_t>(length));
        } else {
            out.append("\xEF\xBF\xBD");
            bytes.remove_prefix(static_cast<std::size_t>(-length));
        }
    }
    return out;
}

std::string_view trim_whitespace_end(std::string_view text) {
    while (!text.empty()) {
        std::size_t start = text.size() - 1;
        while (start > 0 && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) --start;
        const std::size_t length = text.size() - start;
        if (length != lead_length(static_cast<std::uint8_t>(text[start])) ||
            !is_whitespace(decode_at(text, start, length)))
            break;
        text.remove_suffix(length);
    }
    return text;
}

std::string_view trim_whitespace(std::string_view text) {
    while (!text.empty()) {
        const std::size_t length = lead_length(static_cast<std::uint8_t>(text[0]));
        // The length test keeps decode_at from reading past the end. A four-byte character decodes
        // to U+FFFD there, which is not white space, so trimming stops at it.
        if (length > text.size() || !is_whitespace(decode_at(text, 0, length))) break;
        text.remove_prefix(length);
    }
    return trim_whitespace_end(text);
}

}  // namespace vantu::base
