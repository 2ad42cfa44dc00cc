/*
 * Trims Unicode white space from UTF-8 text by narrowing a view, without copying. Both trimmers
 * rest on one measuring function, which gives the byte length of the white-space character at a
 * position and 0 for other characters or a truncated sequence. Trimming the end first steps back
 * to where the last character starts, then measures forward from there.
 */
#include "base/white_space.hpp"

#include <cstddef>
#include <cstdint>

namespace vantu::base {
namespace {

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::uint8_t byte_at(std::string_view text, std::size_t i) { return static_cast<std::uint8_t>(text[i]); }

// Start of the character that ends just before `end`: back over continuation bytes, at most 3.
std::size_t start_of_last_character(std::string_view text, std::size_t end) {
    // `end` must be above 0, or the subtraction wraps; the trimming loop ensures it by testing for
    // empty text.
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && (byte_at(text, start) & 0xC0) == 0x80) --start;
    return start;
}

}  // namespace

// Every white-space character is at most three bytes long, so longer sequences need not be
// decoded.
std::size_t white_space_length_at(std::string_view text, std::size_t i) {
    const std::uint8_t lead = byte_at(text, i);
    if (lead < 0x80) return is_white_space(lead) ? 1 : 0;
    // Payloads lie in 0 to 63, so -1 can mark a byte that is absent or no continuation. E2 80 89
    // gives payloads 0 and 9, hence U+2009 and a length of 3.
    const auto continuation = [&](std::size_t k) {
        return i + k < text.size() && (byte_at(text, i + k) & 0xC0) == 0x80 ? (byte_at(text, i + k) & 0x3F) : -1;
    };
    if ((lead & 0xE0) == 0xC0) {
        const int c1 = continuation(1);
        return c1 >= 0 && is_white_space(static_cast<char32_t>(((lead & 0x1F) << 6) | c1)) ? 2 : 0;
    }
    if ((lead & 0xF0) == 0xE0) {
        const int c1 = continuation(1);
        const int c2 = continuation(2);
        return c1 >= 0 && c2 >= 0 && is_white_space(static_cast<char32_t>(((lead & 0x0F) << 12) | (c1 << 6) | c2))
                   ? 3
                   : 0;
    }
    return 0;
}

std::string_view trim_white_space(std::string_view utf8) {
    while (!utf8.empty()) {
        const std::size_t length = white_space_length_at(utf8, 0);
        if (length == 0) break;
        utf8.remove_prefix(length);
    }
    return trim_white_space_end(utf8);
}

std::string_view trim_white_space_end(std::string_view utf8) {
    while (!utf8.empty()) {
        const std::size_t start = start_of_last_character(utf8, utf8.size());
        // The character must reach exactly to the end. For a space followed by a stray 80, the
        // measured length is 1 but two bytes remain, so nothing is removed.
        if (white_space_length_at(utf8, start) != utf8.size() - start) break;
        utf8.remove_suffix(utf8.size() - start);
    }
    return utf8;
}

}  // namespace vantu::base
