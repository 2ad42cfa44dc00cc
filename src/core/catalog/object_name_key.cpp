/*
 * Reduces an object name to the key that the catalog index is searched by. One pass decodes the
 * UTF-8, keeps letters and numbers and upper-cases them; a second step finds the first run of
 * ASCII digits and drops its leading zeros. Keys are compared bytewise, so a change to either step
 * can make names miss entries already filed.
 */
#include "core/catalog/object_name_key.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace vantu::core::catalog {
namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The number categories also admit characters such as '²', which stay in the key but do not count
// as digits when the first number is sought.
bool is_name_character(UChar32 c) {
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
    const auto category = u_charType(c);
    return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
}

void append_utf8(std::string& out, UChar32 c) {
    char bytes[U8_MAX_LENGTH];
    std::int32_t length = 0;
    U8_APPEND_UNSAFE(bytes, length, c);
    out.append(bytes, static_cast<std::size_t>(length));
}

// The full (possibly multi-character) upper-case mapping of the root locale.
void append_upper(std::string& out, UChar32 c) {
    if (c < 0x80) {
        out.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : static_cast<char>(c));
        return;
    }
    // A code point above U+FFFF takes two UTF-16 units.
    UChar source[2];
    std::int32_t source_length = 0;
    U16_APPEND_UNSAFE(source, source_length, c);
    UChar upper[16];
    UErrorCode status = U_ZERO_ERROR;
    const std::int32_t upper_length = u_strToUpper(upper, 16, source, source_length, "", &status);
    if (U_FAILURE(status)) {
        append_utf8(out, c);
        return;
    }
    for (std::int32_t i = 0; i < upper_length;) {
        UChar32 mapped;
        U16_NEXT(upper, i, upper_length, mapped);
        append_utf8(out, mapped);
    }
}

}  // namespace

std::string normalize_object_name(std::string_view name) {
    std::string s;
    const auto length = static_cast<std::int32_t>(name.size());
    for (std::int32_t i = 0; i < length;) {
        UChar32 c;
        // An ill-formed sequence sets c negative and still moves i forward, so the loop ends on
        // any input.
        U8_NEXT(name.data(), i, length, c);
        if (c >= 0 && is_name_character(c)) append_upper(s, c);
    }
    if (s.empty()) return s;

    std::size_t prefix;
    // The 2 belongs to the prefix: "SH20155" has the number 0155 and becomes "SH2155". Read as the
    // first number, 20155 would keep its inner zero.
    if (s.starts_with("SH2")) {
        if (s.size() == 3) return s;
        prefix = 3;
    } else {
        prefix = 0;
        while (prefix < s.size() && !is_ascii_digit(s[prefix])) ++prefix;
        if (prefix == s.size()) return s;
    }
    std::size_t number_end = prefix;
    while (number_end < s.size() && is_ascii_digit(s[number_end])) ++number_end;
    std::size_t significant = prefix;
    while (significant < number_end && s[significant] == '0') ++significant;
    std::string key = s.substr(0, prefix);
    // A number made only of zeros keeps one: "M000" becomes "M0".
    if (significant == number_end)
        key.push_back('0');
    else
        key.append(s, significant, number_end - significant);
    // Later numbers keep their zeros: "M031A007" becomes "M31A007".
    key.append(s, number_end);
    return key;
}

}  // namespace vantu::core::catalog
