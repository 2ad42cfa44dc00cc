/*
 * Percent-encodes text for two places with different rules: form bodies and URL paths. Both go
 * byte by byte, so a multi-byte UTF-8 character becomes several escapes. A space shows the
 * difference: "+" in a form, "%20" in a path.
 */
#include "download/form_encoding.hpp"

namespace vantu::download {
namespace {

bool is_alphanumeric(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool is_form_kept(unsigned char c) { return is_alphanumeric(c) || c == '*' || c == '-' || c == '.' || c == '_'; }

bool is_unreserved(unsigned char c) { return is_alphanumeric(c) || c == '-' || c == '.' || c == '_' || c == '~'; }

// Takes an unsigned byte so that both table indexes stay within 0 to 15: 0xE9 gives hex[14] and
// hex[9], hence "%E9".
void append_percent(std::string& out, unsigned char c) {
    constexpr char hex[] = "0123456789ABCDEF";
    out += '%';
    out += hex[c >> 4];
    out += hex[c & 0x0F];
}

void append_encoded(std::string& out, std::string_view text) {
    for (const char character : text) {
        const auto c = static_cast<unsigned char>(character);
        if (is_form_kept(c)) out += character;
        else if (c == ' ') out += '+';
        else append_percent(out, c);
    }
}

}  // namespace

std::string form_urlencode(std::span<const FormField> fields) {
    std::string body;
    for (const auto& [name, value] : fields) {
        // Works even after an empty first pair, since its "=" already made the body non-empty:
        // ("", "") and ("a", "b") give "=&a=b".
        if (!body.empty()) body += '&';
        append_encoded(body, name);
        body += '=';
        append_encoded(body, value);
    }
    return body;
}

std::string encode_path_segments(std::string_view path) {
    std::string out;
    for (const char character : path) {
        const auto c = static_cast<unsigned char>(character);
        if (character == '/' || is_unreserved(c)) out += character;
        else append_percent(out, c);
    }
    return out;
}

}  // namespace vantu::download
