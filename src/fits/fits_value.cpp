#include "fits/fits_value.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "base/ascii_case.hpp"
#include "base/unicode_text.hpp"

namespace vantu::fits {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Checks the decimal grammar of an unsigned number and returns the power of ten of its leading
// non-zero digit (0 for a zero mantissa), used to tell overflow from underflow.
std::optional<long long> decimal_magnitude(std::string_view text) {
    std::size_t i = 0;
    std::size_t digits = 0;
    long long integer_digits = 0;   // significant digits before the point
    long long leading_zeros = 0;    // zeros after the point before the first significant digit
    bool seen_point = false;
    bool seen_significant = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '.') {
            if (seen_point) return std::nullopt;
            seen_point = true;
        } else if (is_digit(c)) {
            ++digits;
            if (c != '0') seen_significant = true;
            if (!seen_point && seen_significant) ++integer_digits;
            if (seen_point && !seen_significant) ++leading_zeros;
        } else {
            break;
        }
    }
    if (digits == 0) return std::nullopt;
    long long exponent = 0;
    if (i < text.size()) {
        if (text[i] != 'e' && text[i] != 'E') return std::nullopt;
        ++i;
        bool negative = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
        if (i == text.size()) return std::nullopt;
        for (; i < text.size(); ++i) {
            if (!is_digit(text[i])) return std::nullopt;
            if (exponent < 1'000'000'000) exponent = exponent * 10 + (text[i] - '0');
        }
        if (negative) exponent = -exponent;
    }
    if (!seen_significant) return 0;
    return (integer_digits > 0 ? integer_digits - 1 : -leading_zeros - 1) + exponent;
}

std::optional<std::int64_t> parse_decimal_integer(std::string_view text) {
    std::string_view digits = text;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    for (char c : digits)
        if (!is_digit(c)) return std::nullopt;
    // from_chars takes a '-' but not a '+'.
    if (text[0] == '+') text.remove_prefix(1);
    std::int64_t value;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Content of a quoted string starting after its opening apostrophe.
std::string unquote(std::string_view text) {
    std::string content;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\'') {
            if (i + 1 < text.size() && text[i + 1] == '\'') {
                content.push_back('\'');
                ++i;
                continue;
            }
            break;
        }
        content.push_back(text[i]);
    }
    content.resize(base::trim_whitespace_end(content).size());
    return content;
}

}  // namespace

std::optional<double> parse_decimal_float(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    const double sign = negative ? -1.0 : 1.0;
    if (base::equals_ignoring_ascii_case(text, "inf") || base::equals_ignoring_ascii_case(text, "infinity"))
        return sign * std::numeric_limits<double>::infinity();
    if (base::equals_ignoring_ascii_case(text, "nan")) return std::copysign(std::numeric_limits<double>::quiet_NaN(), sign);
    const auto magnitude = decimal_magnitude(text);
    if (!magnitude) return std::nullopt;
    double value;
    const auto [end, error] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    if (error == std::errc::result_out_of_range)
        return sign * (*magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return sign * value;
}

FitsValue parse_fits_value(std::string_view text) {
    text = base::trim_whitespace(text);
    if (text.empty()) return FitsValue::raw({});
    if (text[0] == '\'') return FitsValue::string(unquote(text.substr(1)));

    const std::string_view value_text = base::trim_whitespace(text.substr(0, text.find('/')));
    if (value_text.empty()) return FitsValue::raw({});
    if (value_text == "T") return FitsValue::logical(true);
    if (value_text == "F") return FitsValue::logical(false);
    if (const auto integer = parse_decimal_integer(value_text)) return FitsValue::integer(*integer);

    std::string exponent_e(value_text);
    for (char& c : exponent_e)
        if (c == 'D' || c == 'd') c = 'E';
    if (const auto real = parse_decimal_float(exponent_e)) return FitsValue::real(*real);
    return FitsValue::raw(std::string(value_text));
}

std::optional<double> fits_value_as_f64(const FitsValue& value) {
    if (const auto* integer = value.as_integer()) return static_cast<double>(*integer);
    if (const auto* real = value.as_float()) return *real;
    if (const auto* text = value.as_string()) return parse_decimal_float(base::trim_whitespace(*text));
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
        return static_cast<std::int64_t>(*real);
    }
    return std::nullopt;
}

}  // namespace vantu::fits
