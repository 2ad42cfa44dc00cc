/*
 * Both public forms run one walk over the UTF-8 sequences of the text and differ only in the
 * predicate for further escapes and in how NUL is written. Each sequence is checked for validity
 * before it is decoded, then escaped or copied whole. Quote, backslash, tab, carriage return and
 * line feed are handled before the predicate is asked.
 */
#include "base/quoted_text.hpp"

#include <unicode/uchar.h>

#include <cstdint>
#include <cstdio>

#include "base/utf8.hpp"

namespace vantu::base {
namespace {

bool is_control(std::uint32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

bool is_unprintable_or_combining(std::uint32_t c) {
    const auto point = static_cast<UChar32>(c);
    switch (u_charType(point)) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_SURROGATE:
        case U_PRIVATE_USE_CHAR:
        case U_UNASSIGNED:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR: return true;
        case U_SPACE_SEPARATOR: return c != ' ';
        default: return u_hasBinaryProperty(point, UCHAR_GRAPHEME_EXTEND) != 0;
    }
}

// The walk both forms share; `escaped(c)` says which other characters become \u{hex}.
template <class Escaped>
std::string quote(std::string_view text, bool nul_as_zero, Escaped escaped) {
    std::string out = "\"";
    for (std::size_t at = 0; at < text.size();) {
        const Utf8Step step = utf8_step(text, at);
        const std::string_view sequence = text.substr(at, step.length);
        // Advancing before the validity test lets the continue below move past the bad bytes.
        at += step.length;
        if (!step.valid) {
            out += "\xEF\xBF\xBD";
            continue;
        }
        const std::uint32_t c = utf8_code_point(sequence);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            default:
                if (c == 0 && nul_as_zero) {
                    out += "\\0";
                } else if (escaped(c)) {
                    char escape[16];
                    std::snprintf(escape, sizeof escape, "\\u{%x}", static_cast<unsigned>(c));
                    out += escape;
                } else {
                    out += sequence;
                }
        }
    }
    out += '"';
    return out;
}

}  // namespace

std::string quoted_text(std::string_view text) { return quote(text, false, is_control); }

std::string debug_text(std::string_view text) { return quote(text, true, is_unprintable_or_combining); }

}  // namespace vantu::base
