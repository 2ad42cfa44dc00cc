/*
 * Converts floating-point numbers to text in several styles and parses text back to a double. The
 * formatters deal with NaN and infinities first, then take digits from std::to_chars and, where a
 * style needs it, rearrange them. The parser checks the whole text against its own grammar before
 * any conversion runs.
 */
#include "base/float_text.hpp"

#include <array>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <stdexcept>
#include <string_view>

#include "base/ascii_case.hpp"
#include "base/restrict_false_positive.hpp"

namespace vantu::base {
namespace {

// Large enough for any fixed form of a double with up to 400 decimals.
using FloatBuffer = std::array<char, 800>;

// The sign of a NaN is dropped; infinity keeps only a minus.
std::string non_finite_text(double value) {
    if (std::isnan(value)) return "NaN";
    return std::signbit(value) ? "-inf" : "inf";
}

// std::to_chars with a precision rounds the exact binary value to nearest, ties to even.
template <typename Float, typename... Format>
std::string to_chars_text(Float value, Format... format) {
    FloatBuffer buffer;
    const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, format...);
    // The largest double has 309 integral digits; with a sign, a point and 400 decimals that makes
    // 711 characters, so only a greater precision can end here.
    if (error != std::errc{}) throw std::logic_error("float text buffer too small");
    return std::string(buffer.data(), end);
}

// to_chars' "d.ddde+XX" with `marker` for the "e", no "+" and no leading exponent zeros.
std::string with_bare_exponent(std::string_view text, char marker) {
    // The text must hold an "e" followed by a sign, as to_chars writes it: with marker 'E',
    // "1.5e+07" becomes "1.5E7". An exponent of "+00" keeps one zero.
    const std::size_t e = text.find('e');
    std::string out(text.substr(0, e));
    out += marker;
    std::string_view exponent = text.substr(e + 1);
    if (exponent.front() == '-') out += '-';
    exponent.remove_prefix(1);
    while (exponent.size() > 1 && exponent.front() == '0') exponent.remove_prefix(1);
    out += exponent;
    return out;
}

// Expects the sign to be stripped already; longer forms such as "nan(1)" don't match.
bool is_float_word(std::string_view text) {
    return equals_ignoring_ascii_case(text, "inf") || equals_ignoring_ascii_case(text, "infinity") ||
           equals_ignoring_ascii_case(text, "nan");
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// digits [. digits] [e|E [sign] digits], with at least one mantissa digit.
bool is_decimal_number(std::string_view text) {
    std::size_t i = 0;
    // Digits on both sides of the point count together, so "5." and ".5" pass but "." fails.
    std::size_t mantissa_digits = 0;
    while (i < text.size() && is_digit(text[i])) ++i, ++mantissa_digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && is_digit(text[i])) ++i, ++mantissa_digits;
    }
    if (mantissa_digits == 0) return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        const std::size_t exponent_start = i;
        while (i < text.size() && is_digit(text[i])) ++i;
        // An exponent marker needs digits after it: "1e" and "1e+" are refused.
        if (i == exponent_start) return false;
    }
    // Anything left over, trailing spaces included, makes the text invalid.
    return i == text.size();
}

// Shortest digits and the decimal exponent of the first one, from to_chars' "d.ddde±XX".
template <typename Float>
std::string json_number_text(Float value, int lowest_plain_exponent, int highest_plain_exponent) {
    // JSON has no notation for NaN or infinity.
    if (!std::isfinite(value)) return "null";
    if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
    const std::string scientific = to_chars_text(value, std::chars_format::scientific);
    const bool negative = scientific.front() == '-';
    const std::size_t e = scientific.find('e');
    std::string digits;
    for (std::size_t i = negative ? 1 : 0; i < e; ++i)
        if (scientific[i] != '.') digits += scientific[i];
    const long exponent = std::strtol(scientific.c_str() + e + 1, nullptr, 10);
    std::string out = negative ? "-" : "";
    // With the limits -5 and 15, 1e15 is written as "1000000000000000.0" and 1e16 as "1e16";
    // 0.00001 stays plain while 0.000001 becomes "1e-6".
    if (exponent < lowest_plain_exponent || exponent > highest_plain_exponent) {
        out += digits.front();
        if (digits.size() > 1) {
            VANTU_NO_FALSE_RESTRICT_WARNING(out += "." + digits.substr(1);)
        }
        return out + "e" + std::to_string(exponent);
    }
    // 0.0015 has digits "15" and exponent -3, so two zeros go between the point and the digits.
    if (exponent < 0) return out + "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    const std::size_t integral_digits = static_cast<std::size_t>(exponent) + 1;
    // 1200 has digits "12" and exponent 3: four integral digits, so two zeros are added, then
    // ".0". For 1234.5 the digits "12345" are split after the fourth instead.
    if (digits.size() <= integral_digits)
        return out + digits + std::string(integral_digits - digits.size(), '0') + ".0";
    return out + digits.substr(0, integral_digits) + "." + digits.substr(integral_digits);
}

}  // namespace

std::string format_json_f64(double value) { return json_number_text(value, -5, 15); }

// Stays in float throughout, because the shortest digits depend on the type: 0.1f gives "0.1", but
// widened to double it would give "0.10000000149011612".
std::string format_json_f32(float value) { return json_number_text(value, -6, 12); }

// Accepts one optional sign, then a decimal number or a word; hexadecimal forms, surrounding
// spaces and a second sign give nullopt.
std::optional<double> parse_float_text(std::string_view text) {
    std::string_view unsigned_text = text;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) unsigned_text.remove_prefix(1);
    const bool decimal = is_decimal_number(unsigned_text);
    if (!decimal && !is_float_word(unsigned_text)) return std::nullopt;
    // from_chars rounds as strtod does, without its cost; it leaves overflow, underflow and
    // the words to strtod.
    if (decimal) {
        // from_chars takes a leading minus but not a plus. Reading the front is valid because a
        // decimal number has at least one digit.
        const std::string_view digits = text.front() == '+' ? unsigned_text : text;
        double value = 0.0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (error == std::errc() && end == digits.data() + digits.size()) return value;
    }
    // The grammar is checked above, so strtod reads all of it; the C locale keeps '.' the point.
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
    // The copy supplies the terminating null that a string_view lacks. Out-of-range input still
    // gives a value: "1e999" becomes infinity.
    return strtod_l(std::string(text).c_str(), nullptr, c_locale);
}

// Without a format, to_chars picks the shorter of plain and scientific form, so 1e22 gives
// "1e+22". The ".0" is added only when neither a point nor an exponent is there: 3 gives "3.0".
std::string format_shortest(double value) {
    if (!std::isfinite(value)) return non_finite_text(value);
    std::string text = to_chars_text(value);
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

// The shortest significant digits of a finite float, written out in plain decimal: to_chars'
// fixed form would spell a large value's binary expansion instead ("340282346638...").
std::string shortest_plain(float value) {
    const std::string scientific = to_chars_text(value, std::chars_format::scientific);
    const std::size_t e = scientific.find('e');
    const bool negative = scientific.front() == '-';
    std::string digits;
    for (std::size_t i = negative ? 1 : 0; i < e; ++i)
        if (scientific[i] != '.') digits += scientific[i];
    // value = 0.digits x 10^point
    const long point = std::strtol(scientific.c_str() + e + 1, nullptr, 10) + 1;
    std::string out = negative ? "-" : "";
    // 0.00012 has digits "12" and point -3, giving "0." + "000" + "12".
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else if (static_cast<std::size_t>(point) >= digits.size()) {
        // Whole values get no ".0". Zero also comes here, with digits "0" and point 1, and gives
        // "0".
        out += digits;
        out.append(static_cast<std::size_t>(point) - digits.size(), '0');
    } else {
        // 12.5 has digits "125" and point 2, so the split falls after "12".
        out += digits.substr(0, static_cast<std::size_t>(point));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(point));
    }
    return out;
}

// Large values are spelled with their exact integral digits rather than padded zeros: 1e23 gives
// "99999999999999991611392".
std::string format_shortest_plain(double value) {
    if (!std::isfinite(value)) return non_finite_text(value);
    return to_chars_text(value, std::chars_format::fixed);
}

std::string format_shortest_plain_f32(float value) {
    if (!std::isfinite(value)) return non_finite_text(value);
    return shortest_plain(value);
}

// Ties follow the exact binary value: 0.125 with two decimals gives "0.12". A negative value that
// rounds to zero keeps its minus, so -0.001 gives "-0.00".
std::string format_fixed(double value, int decimals, bool explicit_sign) {
    std::string text = std::isfinite(value) ? to_chars_text(value, std::chars_format::fixed, decimals)
                                            : non_finite_text(value);
    // Positive zero and positive infinity get the plus too; NaN doesn't.
    if (explicit_sign && !std::isnan(value) && !std::signbit(value)) text.insert(0, 1, '+');
    return text;
}

// 1234.5 with two fraction digits gives "1.23E3".
std::string format_scientific(double value, int fraction_digits) {
    if (!std::isfinite(value)) return non_finite_text(value);
    return with_bare_exponent(to_chars_text(value, std::chars_format::scientific, fraction_digits), 'E');
}

std::string format_shortest_debug(double value) {
    if (!std::isfinite(value)) return non_finite_text(value);
    const double magnitude = std::abs(value);
    // Zero is excluded by name, as it would otherwise count as too small and lose its plain "0.0".
    // The lower bound is inclusive for plain form: 0.0001 stays plain, while 1e16 is written as
    // "1e16".
    if (magnitude != 0.0 && (magnitude < 1e-4 || magnitude >= 1e16))
        return with_bare_exponent(to_chars_text(value, std::chars_format::scientific), 'e');
    std::string text = to_chars_text(value, std::chars_format::fixed);
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
}

}  // namespace vantu::base
