/*
 * Small stateless helpers that turn attribute text into numbers or pieces and build the strings
 * shown in messages.
 */
#include "xisf/xisf_text.hpp"

#include "base/float_text.hpp"
#include "base/quoted_text.hpp"
#include "base/white_space.hpp"

namespace vantu::xisf {

XisfResult<std::uint64_t> parse_unsigned_decimal(std::string_view text) {
    const auto refuse = [&] { return std::unexpected(XisfError::malformed("invalid unsigned integer " + std::string(text))); };
    std::string_view digits = base::trim_white_space(text);
    if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
    if (digits.empty()) return refuse();
    std::uint64_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return refuse();
        // Either step can overflow: 18446744073709551615 is accepted, while a final 6 instead of 5
        // survives the multiply and fails in the add.
        if (__builtin_mul_overflow(value, 10u, &value) || __builtin_add_overflow(value, unsigned(c - '0'), &value))
            return refuse();
    }
    return value;
}

std::string optional_text_form(const std::string* value) {
    return value == nullptr ? "None" : "Some(" + base::quoted_text(*value) + ")";
}

std::optional<double> parse_trimmed_float(std::string_view text) {
    return base::parse_float_text(base::trim_white_space(text));
}

std::vector<std::string_view> split_all(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    for (;;) {
        const std::size_t at = text.find(separator);
        // Without a further separator, at is npos and substr takes all that is left, so the last
        // piece is stored before the return. Empty text therefore gives one empty piece. The
        // pieces are views into the caller's characters, which must outlive them.
        pieces.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return pieces;
        text.remove_prefix(at + 1);
    }
}

XisfError missing_attribute(std::string_view element, std::string_view attribute) {
    return XisfError::malformed(std::string(element) + " is missing " + std::string(attribute));
}

}  // namespace vantu::xisf
