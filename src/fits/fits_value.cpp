/*
 * Classifies the value text of a header card and converts the result to numbers on request.
 * Parsing tries the narrowest reading first: quoted string, logical, integer, then real; whatever
 * fits none is kept as raw text, so parsing itself cannot fail. The two conversion functions
 * return none for kinds they do not accept.
 */
#include "fits/fits_value.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "base/float_text.hpp"
#include "base/white_space.hpp"

namespace vantu::fits {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::optional<std::int64_t> parse_decimal_integer(std::string_view text) {
    std::string_view digits = text;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    // Checking the digits first rejects "+-5", which from_chars would accept as -5 once the plus
    // is removed.
    for (char c : digits)
        if (!is_digit(c)) return std::nullopt;
    // from_chars takes a '-' but not a '+'.
    if (text[0] == '+') text.remove_prefix(1);
    std::int64_t value;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // An integer too large for 64 bits gives none here, and parse_fits_value goes on to try it as
    // a real.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Content of a quoted string starting after its opening apostrophe.
std::string unquote(std::string_view text) {
    std::string content;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\'') {
            // A doubled apostrophe stands for one, so 'it''s' gives it's. A single one closes the
            // string and the rest of the card is ignored; without a closing one, all the text is
            // taken.
            if (i + 1 < text.size() && text[i + 1] == '\'') {
                content.push_back('\'');
                ++i;
                continue;
            }
            break;
        }
        content.push_back(text[i]);
    }
    // Only trailing blanks are padding; leading ones belong to the value.
    content.resize(base::trim_white_space_end(content).size());
    return content;
}

}  // namespace

FitsValue parse_fits_value(std::string_view text) {
    text = base::trim_white_space(text);
    if (text.empty()) return FitsValue::raw({});
    if (text[0] == '\'') return FitsValue::string(unquote(text.substr(1)));

    // The slash starts the comment. Strings are handled before this, so a slash inside quotes
    // survives.
    const std::string_view value_text = base::trim_white_space(text.substr(0, text.find('/')));
    if (value_text.empty()) return FitsValue::raw({});
    if (value_text == "T") return FitsValue::logical(true);
    if (value_text == "F") return FitsValue::logical(false);
    if (const auto integer = parse_decimal_integer(value_text)) return FitsValue::integer(*integer);

    // A FITS exponent may be written with D: 1.5D3 is read as 1.5E3, or 1500. The change is made
    // on a copy, so raw text keeps its own letters.
    std::string exponent_e(value_text);
    for (char& c : exponent_e)
        if (c == 'D' || c == 'd') c = 'E';
    if (const auto real = base::parse_float_text(exponent_e)) return FitsValue::real(*real);
    return FitsValue::raw(std::string(value_text));
}

std::optional<double> fits_value_as_f64(const FitsValue& value) {
    if (const auto* integer = value.as_integer()) return static_cast<double>(*integer);
    if (const auto* real = value.as_float()) return *real;
    // A number stored in quotes is accepted here, unlike in fits_value_as_integer.
    if (const auto* text = value.as_string()) return base::parse_float_text(base::trim_white_space(*text));
    return std::nullopt;
}

std::optional<std::int64_t> fits_value_as_integer(const FitsValue& value) {
    if (const auto* integer = value.as_integer()) return *integer;
    if (const auto* real = value.as_float()) {
        if (std::isnan(*real)) return 0;
        // 2^63 is exactly representable; anything at or beyond it saturates.
        constexpr double limit = 9223372036854775808.0;
        if (*real >= limit) return std::numeric_limits<std::int64_t>::max();
        if (*real <= -limit) return std::numeric_limits<std::int64_t>::min();
        // The fraction is dropped toward zero: 2.9 gives 2 and -2.9 gives -2. The tests above keep
        // the cast within range, where it is defined.
        return static_cast<std::int64_t>(*real);
    }
    return std::nullopt;
}

}  // namespace vantu::fits
